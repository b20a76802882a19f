// The mirror screen: gather roots, choose where the copy goes, preview what a
// run would do, then run it. A run is only offered after a preview.

import { useState } from "preact/hooks";
import { RigaErrore, riga_con_percorso } from "../errori";
import { formatta_bytes } from "../formati";
import { Interruttore } from "../interruttore";
import { usa_avanzamento, usa_comando } from "../comando";
import { comandi, scegli_cartella } from "../ponte";
import type { AnteprimaSpecchio, ArgomentiEseguiSpecchio, EsitoSpecchio } from "../contratto";
import { usa_esito } from "../annunci";
import { conteggio, type Traduttore } from "../testi";
import type { PropsSpecchio } from "./proprieta";
import { aggiungi_cartella } from "./esporta_regole";
import { AvanzamentoFermabile, CampoScelta, ElencoCartelle, Indietro, PasswordNuova } from "./parti_backup";
import {
  anteprima_possibile,
  argomenti_anteprima,
  argomenti_esegui,
  con_cifra,
  eliminazioni_mostrate,
  esecuzione_possibile,
  type ModuloSpecchio,
} from "./specchio_regole";

const MODULO_INIZIALE: ModuloSpecchio = {
  radici: [],
  destinazione: "",
  cache: false,
  cifra: false,
  password: "",
  ripetizione: "",
  elimina: true,
};

export function SchermataSpecchio({ t, indietro }: PropsSpecchio) {
  const [m, setM] = useState<ModuloSpecchio>(MODULO_INIZIALE);
  const [anteprima, setAnteprima] = useState<AnteprimaSpecchio | null>(null);
  const [esito, setEsito] = useState<EsitoSpecchio | null>(null);
  const avanzamento = usa_avanzamento<"anteprima" | "esegui">("export-avanzamento");
  // The preview and the run share the busy state and the error line.
  const lavori = usa_comando<"anteprima" | "esegui">();
  const occupato = lavori.in_corso("anteprima") || lavori.in_corso("esegui");
  // What the last run was sent, for "resume" (the result view hides the form).
  const [ultimi_argomenti, setUltimiArgomenti] = useState<ArgomentiEseguiSpecchio | null>(null);

  const ultimo = avanzamento.ultimo(lavori.in_corso("esegui") ? "esegui" : "anteprima");

  /**
   * A change of what the preview compares drops the preview, and the answer
   * of one still under way: it would describe the folders chosen before.
   */
  const cambia_confronto = (nuovo: ModuloSpecchio) => {
    setM(nuovo);
    setAnteprima(null);
    lavori.superata("anteprima");
  };

  const aggiungi = async () => {
    const scelta = await scegli_cartella(t("scan.aggiungi"));
    if (scelta === null || m.radici.includes(scelta)) return;
    cambia_confronto({ ...m, radici: aggiungi_cartella(m.radici, scelta) });
  };

  const scegli_destinazione = async () => {
    const scelta = await scegli_cartella(t("specchio.dove"));
    if (scelta !== null && scelta !== m.destinazione) cambia_confronto({ ...m, destinazione: scelta });
  };

  const guarda = () => {
    const argomenti = argomenti_anteprima(m);
    const lavoro = avanzamento.avvia("anteprima");
    return lavori.esegui("anteprima", () => comandi.specchio_anteprima({ ...argomenti, lavoro }), setAnteprima);
  };

  const esegui = (argomenti: ArgomentiEseguiSpecchio) => {
    setUltimiArgomenti(argomenti);
    setEsito(null);
    const lavoro = avanzamento.avvia("esegui");
    return lavori.esegui("esegui", () => comandi.specchio_esegui({ ...argomenti, lavoro }), setEsito);
  };

  const nota_cifratura = (
    <p class="allarme">{t(m.cifra ? "specchio.soloParvex" : "specchio.nonCifrato")}</p>
  );

  if (esito) {
    return (
      <main>
        <section>
          <TitoloEsito esito={esito} t={t} />
          {esito.fermato ? <p class="nota">{t("specchio.fermato")}</p> : null}
          {esito.cartelle.map((c, i) => (
            <p class="percorso" key={i}>
              {c}
            </p>
          ))}
          {nota_cifratura}
          {esito.falliti.length > 0 ? (
            <div class="blocco">
              <h4 class="allarme">{t("specchio.falliti")}</h4>
              {esito.falliti.map((f, i) => {
                const r = riga_con_percorso(t, f);
                return (
                  <div class="origine" key={i}>
                    {r.percorso}
                    {r.testo ? <span class="motivo"> — {r.testo}</span> : null}
                  </div>
                );
              })}
            </div>
          ) : null}
        </section>
        <div class="azioni-archivio">
          {esito.fermato && ultimi_argomenti ? (
            <button type="button" class="primario" onClick={() => esegui(ultimi_argomenti)}>
              {t("azione.riprendi")}
            </button>
          ) : null}
          <button type="button" class="secondario" onClick={indietro}>
            {t("azione.indietro")}
          </button>
        </div>
      </main>
    );
  }

  const progresso = <AvanzamentoFermabile a={ultimo} t={t} chiusura="specchio.chiusura" fuoco />;

  return (
    <main>
      <div>
        <h2>{t("modo.specchio")}</h2>
        <p class="nota">{t("modo.specchio.desc")}</p>
        {nota_cifratura}
        <p class="allarme">{t("completo.limite")}</p>
      </div>

      <section>
        <ElencoCartelle
          cartelle={m.radici}
          togli={(r) => cambia_confronto({ ...m, radici: m.radici.filter((x) => x !== r) })}
          t={t}
        />
        <button type="button" class="secondario" onClick={aggiungi}>
          + {t("scan.aggiungi")}
        </button>
      </section>

      <section>
        <CampoScelta
          etichetta={t("specchio.dove")}
          aiuto={t("specchio.dove.aiuto")}
          nome={t("specchio.dove")}
          valore={m.destinazione}
          scegli={scegli_destinazione}
          t={t}
        />
        <Interruttore
          acceso={m.cache}
          cambia={(cache) => cambia_confronto({ ...m, cache })}
          titolo={t("completo.cache.spunta")}
          aiuto={t("completo.cache.aiuto")}
        />
        <Interruttore
          acceso={m.cifra}
          cambia={(cifra) => cambia_confronto(con_cifra(m, cifra))}
          titolo={t("specchio.cifra")}
          aiuto={t("specchio.cifra.aiuto")}
        />
        {m.cifra ? (
          <div>
            <p class="allarme">{t("specchio.soloParvex")}</p>
            <PasswordNuova
              password={m.password}
              conferma={m.ripetizione}
              cambia_password={(password) => setM({ ...m, password })}
              cambia_conferma={(ripetizione) => setM({ ...m, ripetizione })}
              t={t}
            />
            <p class="allarme">{t("export.password.perdi")}</p>
          </div>
        ) : null}
        <Interruttore
          acceso={m.elimina}
          cambia={(elimina) => setM({ ...m, elimina })}
          titolo={t("specchio.elimina")}
          aiuto={t("specchio.elimina.aiuto")}
        />
      </section>

      <RigaErrore t={t} errore={lavori.errore} />

      <div>
        <button type="button" class="primario" disabled={!anteprima_possibile(m, occupato)} onClick={guarda}>
          {occupato && ultimo === null ? "…" : t("specchio.guarda")}
        </button>
      </div>
      {occupato && anteprima === null ? progresso : null}

      {anteprima !== null ? (
        <section>
          <TitoloAnteprima anteprima={anteprima} t={t} />
          {anteprima.fermata ? <p class="allarme">{t("specchio.analisi.fermata")}</p> : null}
          <div class="dettaglio">
            {righe_anteprima(anteprima, t).map((r, i) => (
              <span key={i}>{r}</span>
            ))}
          </div>
          <NonCopiabili voci={[...anteprima.illeggibili, ...anteprima.rifiutati]} t={t} />
          <Eliminazioni da_eliminare={anteprima.da_eliminare} elimina={m.elimina} t={t} />
          <div class="blocco">
            <button
              type="button"
              class="primario"
              disabled={!esecuzione_possibile(m, occupato)}
              onClick={() => esegui(argomenti_esegui(m))}
            >
              {t("specchio.azione")}
            </button>
          </div>
          {occupato ? progresso : null}
        </section>
      ) : null}

      <Indietro indietro={indietro} t={t} />
    </main>
  );
}

/** The run's heading and its counts; the outcome is announced and takes the focus. */
function TitoloEsito({ esito, t }: { esito: EsitoSpecchio; t: Traduttore }) {
  const titolo = esito.fermato
    ? t("specchio.fermato.titolo")
    : esito.falliti.length > 0
      ? t("specchio.incompleto", { n: esito.falliti.length })
      : t("specchio.fatto");
  const conti =
    conteggio(t, esito.copiati, "specchio.copiati") +
    (esito.eliminati > 0 ? `, ${conteggio(t, esito.eliminati, "specchio.eliminati")}` : "");
  const ref = usa_esito<HTMLHeadingElement>(`${titolo}. ${conti}`);
  return (
    <>
      {esito.fermato || esito.falliti.length > 0 ? (
        <h2 class="titolo-attenzione" tabIndex={-1} ref={ref}>
          {titolo}
        </h2>
      ) : (
        <h2 class="ok titolo-argento" tabIndex={-1} ref={ref}>
          ✓ {titolo}
        </h2>
      )}
      <p class="grande">{conti}</p>
    </>
  );
}

/** What a run would do, one count each: new, updated, unchanged, then the bytes to write. */
function righe_anteprima(a: AnteprimaSpecchio, t: Traduttore): string[] {
  return [
    conteggio(t, a.nuovi, "specchio.nuovi"),
    conteggio(t, a.aggiornati, "specchio.aggiornati"),
    conteggio(t, a.invariati, "specchio.invariati"),
    formatta_bytes(a.bytes_da_scrivere),
  ];
}

/** The preview's heading; the outcome is announced and takes the focus. */
function TitoloAnteprima({ anteprima, t }: { anteprima: AnteprimaSpecchio; t: Traduttore }) {
  const ref = usa_esito<HTMLHeadingElement>(`${t("specchio.succedera")}: ${righe_anteprima(anteprima, t).join(", ")}`);
  return (
    <h3 tabIndex={-1} ref={ref}>
      {t("specchio.succedera")}
    </h3>
  );
}

/**
 * Paths the preview names, one a row as the run will log them, in a region
 * the keyboard reaches under `nome`; past the first ones, how many more.
 */
function VociElencate({ voci, nome, t }: { voci: string[]; nome: string; t: Traduttore }) {
  const { righe, altri } = eliminazioni_mostrate(voci);
  return (
    <>
      <div class="log-voci" tabIndex={0} role="region" aria-label={nome}>
        {righe.map((p, i) => (
          <div class="log-voce errore" key={i}>
            <span class="log-messaggio">{p}</span>
          </div>
        ))}
      </div>
      {altri > 0 ? <p class="nota">{t("specchio.spariranno.altri", { n: altri })}</p> : null}
    </>
  );
}

/** What the run will fail, as it will list it: folders it cannot read, files it leaves out for their names. */
function NonCopiabili({ voci, t }: { voci: string[]; t: Traduttore }) {
  if (voci.length === 0) return null;
  return (
    <div>
      <h4 class="allarme">{t("specchio.falliranno", { n: voci.length })}</h4>
      <VociElencate voci={voci} nome={t("specchio.falliranno", { n: voci.length })} t={t} />
    </div>
  );
}

type PropsEliminazioni = { da_eliminare: string[]; elimina: boolean; t: Traduttore };

function Eliminazioni({ da_eliminare, elimina, t }: PropsEliminazioni) {
  const n = da_eliminare.length;
  return (
    <div>
      <h4 class={n > 0 ? "allarme" : undefined}>{t("specchio.spariranno", { n })}</h4>
      {n === 0 ? (
        <p class="nota">{t("specchio.spariranno.nessuno")}</p>
      ) : !elimina ? (
        <p class="nota">{t("specchio.spariranno.spento")}</p>
      ) : (
        <div>
          <VociElencate voci={da_eliminare} nome={t("specchio.spariranno", { n })} t={t} />
        </div>
      )}
    </div>
  );
}
