// The export screen, in its four modes. The smart mode analyses the folders
// first and lets the user choose what goes in; the whole-folder modes (full,
// differential, incremental) take the folders as they are, the last two on top
// of a base archive. Every mode ends in one "esporta" and a result view.

import { useState } from "preact/hooks";
import { BarraAvanzamento } from "../avanzamento";
import { usa_avanzamento, usa_comando, type Lavori } from "../comando";
import type { Avanzamento, EsitoEsporta, ModoEsporta, PercorsoEsterno, RadiceAnalizzata } from "../contratto";
import { usa_esito } from "../annunci";
import { RigaErrore, RigheConMotivo } from "../errori";
import { formatta_bytes } from "../formati";
import { Interruttore } from "../interruttore";
import { comandi, scegli_cartella, scegli_file } from "../ponte";
import { usa_record, type Cambia } from "../stato";
import { conteggio, per_numero, type Traduttore } from "../testi";
import type { PropsEsporta } from "./proprieta";
import {
  aggiungi_cartella,
  argomenti_esporta,
  cambia_spunta,
  esportazione_possibile,
  esterno_spuntabile,
  LUNGHEZZA_NOME,
  modo_catena,
  modo_cartelle_intere,
  modo_da_testo,
  nome_file_previsto,
  pulisci_nome,
  senza_password,
  spunte_iniziali,
} from "./esporta_regole";
import { AvanzamentoFermabile, CampoPassword, CampoScelta, ElencoCartelle, Indietro, PasswordNuova } from "./parti_backup";
import { SchedaRadice } from "./scheda_analisi";

const TITOLI = {
  intelligente: "modo.intelligente",
  completo: "modo.completo",
  differenziale: "modo.differenziale",
  incrementale: "modo.incrementale",
} as const;

const SPIEGAZIONI = {
  completo: "completo.spiega",
  differenziale: "differenziale.spiega",
  incrementale: "incrementale.spiega",
} as const;

/** Everything the screen holds, one record; the sections read it and change it through `cambia`. */
type StatoEsporta = {
  cartelle: string[];
  analisi: RadiceAnalizzata[] | null;
  esterni: PercorsoEsterno[];
  spunte: string[];
  includiSegreti: boolean;
  includiMedia: boolean;
  includiCopieSpecchio: boolean;
  includiMemoria: boolean;
  conCache: boolean;
  base: string;
  basePassword: string;
  destinazione: string;
  nome: string;
  password: string;
  conferma: string;
  esito: EsitoEsporta | null;
  /** The export running writes its archive in the clear. */
  in_chiaro: boolean;
};

const INIZIALE: StatoEsporta = {
  cartelle: [],
  analisi: null,
  esterni: [],
  spunte: [],
  includiSegreti: true,
  includiMedia: true,
  includiCopieSpecchio: true,
  includiMemoria: true,
  conCache: false,
  base: "",
  basePassword: "",
  destinazione: "",
  nome: "",
  password: "",
  conferma: "",
  esito: null,
  in_chiaro: false,
};

/**
 * The analysis and the export are two jobs that may run at once; a failure
 * is shown next to the button that started the job it came from.
 */
type LavoriEsporta = Lavori<"analisi" | "esporta">;

type PropsSezione = { s: StatoEsporta; cambia: Cambia<StatoEsporta>; t: Traduttore };

export function SchermataEsporta({ t, lingua, modo: modo_dato, indietro }: PropsEsporta) {
  const [modo] = useState(() => modo_da_testo(modo_dato));
  const catena = modo_catena(modo);
  const intere = modo_cartelle_intere(modo);
  const [s, cambia] = usa_record(INIZIALE);
  const lavori: LavoriEsporta = usa_comando();
  const esportando = lavori.in_corso("esporta");
  const avanzamento = usa_avanzamento<"analisi" | "esporta">("export-avanzamento");

  // An analysis that answers for an older folder list is not shown as the
  // analysis of the current one.
  const cambia_cartelle = (nuove: string[]) => {
    lavori.superata("analisi");
    cambia({ cartelle: nuove, analisi: null });
  };

  const analizza = () => {
    const radici = [...s.cartelle];
    const lavoro = avanzamento.avvia("analisi");
    return lavori.esegui(
      "analisi",
      async () => {
        const rapporti = await comandi.scansiona({ radici, lavoro });
        const trovati = await comandi.percorsi_esterni({ radici });
        return { rapporti, trovati };
      },
      ({ rapporti, trovati }) => cambia({ analisi: rapporti, esterni: trovati, spunte: spunte_iniziali(trovati) }),
    );
  };

  const esporta = () => {
    const argomenti = argomenti_esporta(modo, { ...s, esportando }, lingua);
    const lavoro = avanzamento.avvia("esporta");
    cambia({ in_chiaro: argomenti.password === "" });
    return lavori.esegui("esporta", () => comandi.esporta({ ...argomenti, lavoro }), (esito) => cambia({ esito }));
  };

  if (s.esito) return <VistaEsito esito={s.esito} t={t} indietro={indietro} />;

  const fermata = s.analisi !== null && s.analisi.some((r) => r.fermata);
  const resto_visibile = intere ? s.cartelle.length > 0 : s.analisi !== null;
  const errore_di = (da: "analisi" | "esporta") => (lavori.da === da ? lavori.errore : "");

  return (
    <main>
      <h2>{t(TITOLI[modo])}</h2>
      {modo !== "intelligente" ? (
        <div>
          <p class="nota">{t(SPIEGAZIONI[modo])}</p>
          {catena ? <p class="allarme">{t("catena.avviso")}</p> : null}
          <p class="allarme">{t("completo.limite")}</p>
        </div>
      ) : null}

      <SezioneCartelle
        s={s}
        cambia={cambia}
        t={t}
        intere={intere}
        cambia_cartelle={cambia_cartelle}
        analizza={analizza}
        analizzando={lavori.in_corso("analisi")}
        ultimo={avanzamento.ultimo("analisi")}
        errore={errore_di("analisi")}
      />

      {fermata ? <p class="allarme">{t("scan.fermata")}</p> : null}

      {catena && s.cartelle.length > 0 ? <SezioneBase s={s} cambia={cambia} t={t} modo={modo} /> : null}

      {intere && s.cartelle.length > 0 ? <SezioneCache s={s} cambia={cambia} t={t} /> : null}

      {resto_visibile && s.analisi !== null && !intere ? (
        <RisultatiAnalisi analisi={s.analisi} t={t} lingua={lingua} />
      ) : null}

      {resto_visibile && !intere ? <SezioneInterruttori s={s} cambia={cambia} t={t} /> : null}

      {resto_visibile && !intere ? <SezioneEsterni s={s} cambia={cambia} t={t} /> : null}

      {resto_visibile ? (
        <SezioneCrea
          s={s}
          cambia={cambia}
          t={t}
          modo={modo}
          esporta={esporta}
          esportando={esportando}
          ultimo={avanzamento.ultimo("esporta")}
          errore={errore_di("esporta")}
        />
      ) : null}

      <Indietro indietro={indietro} t={t} />
    </main>
  );
}

/** The analysis' cards; the outcome is announced and takes the focus. */
function RisultatiAnalisi({ analisi, t, lingua }: { analisi: RadiceAnalizzata[]; t: Traduttore; lingua: string }) {
  const titolo = usa_esito<HTMLHeadingElement>(t("scan.titolo"));
  return (
    <section>
      <h3 tabIndex={-1} ref={titolo}>
        {t("scan.titolo")}
      </h3>
      {analisi.map((r, i) => (
        <SchedaRadice key={i} s={r} t={t} lingua={lingua} />
      ))}
    </section>
  );
}

function VistaEsito({ esito, t, indietro }: { esito: EsitoEsporta; t: Traduttore; indietro: () => void }) {
  const riepilogo = `${conteggio(t, esito.file_archiviati, "export.file")}, ${formatta_bytes(esito.bytes_scritti)}`;
  const titolo = usa_esito<HTMLHeadingElement>(`${t("export.fatto")}. ${riepilogo}`);
  // Those left out for their names are counted in `cambiati_durante` too,
  // but told apart: no later backup carries them.
  const per_nome = esito.lasciati_per_nome ?? 0;
  const righe_per_nome = esito.per_nome ?? [];
  const cambiati = Math.max(0, esito.cambiati_durante - per_nome);
  const non_archiviati = esito.non_archiviati ?? [];
  return (
    <main>
      <section>
        <h2 class="ok" tabIndex={-1} ref={titolo}>
          ✓ {t("export.fatto")}
        </h2>
        <p class="grande">{riepilogo}</p>
        <p class="percorso">{esito.archivio}</p>
        {cambiati > 0 ? (
          <div class="blocco non-archiviati">
            <p class="allarme">{t(per_numero(cambiati, "export.cambiati"), { n: cambiati })}</p>
            {non_archiviati.map((nome) => (
              <p key={nome} class="percorso">
                {nome}
              </p>
            ))}
            {non_archiviati.length < cambiati ? <p class="nota">{t("export.cambiati.altri")}</p> : null}
          </div>
        ) : null}
        {per_nome > 0 ? (
          <div class="blocco per-nome">
            <p class="allarme">{t(per_numero(per_nome, "export.per_nome"), { n: per_nome })}</p>
            <RigheConMotivo t={t} righe={righe_per_nome} />
            {righe_per_nome.length < per_nome ? <p class="nota">{t("export.cambiati.altri")}</p> : null}
          </div>
        ) : null}
        <p class="nota">{t("export.guida")}</p>
        <p class="percorso">{esito.guida}</p>
      </section>
      <Indietro indietro={indietro} t={t} />
    </main>
  );
}

/** The folders, with the analysis of the smart mode, its progress and its failure. */
function SezioneCartelle(
  p: PropsSezione & {
    intere: boolean;
    cambia_cartelle: (nuove: string[]) => void;
    analizza: () => void;
    analizzando: boolean;
    ultimo: Avanzamento | null;
    errore: string;
  },
) {
  const { s, t } = p;
  const aggiungi = async () => {
    const scelta = await scegli_cartella(t("scan.aggiungi"));
    if (scelta === null) return;
    if (s.cartelle.includes(scelta)) return;
    p.cambia_cartelle(aggiungi_cartella(s.cartelle, scelta));
  };
  const togli = (percorso: string) => p.cambia_cartelle(s.cartelle.filter((c) => c !== percorso));
  return (
    <section>
      <ElencoCartelle cartelle={s.cartelle} togli={togli} t={t} />
      <div>
        <button type="button" class="secondario" onClick={aggiungi}>
          + {t("scan.aggiungi")}
        </button>
        {!p.intere && s.cartelle.length > 0 ? (
          <button type="button" class="primario stretto" disabled={p.analizzando} onClick={p.analizza}>
            {p.analizzando ? "…" : t("azione.analizza")}
          </button>
        ) : null}
      </div>
      {p.analizzando ? <AvanzamentoFermabile a={p.ultimo} t={t} fuoco /> : null}
      <RigaErrore t={t} errore={p.errore} />
    </section>
  );
}

/** The base archive of a chain mode and its password. */
function SezioneBase({ s, cambia, t, modo }: PropsSezione & { modo: ModoEsporta }) {
  const scegli_base = async () => {
    const scelta = await scegli_file(t("catena.base"), [{ nome: "Parvex", estensioni: ["age", "gz"] }]);
    if (scelta !== null) cambia({ base: scelta });
  };
  return (
    <section>
      <h3>{t("catena.base")}</h3>
      <p class="nota">{t(modo === "differenziale" ? "catena.base.diff" : "catena.base.inc")}</p>
      <CampoScelta nome={t("catena.base")} valore={s.base} scegli={scegli_base} t={t} />
      <CampoPassword
        etichetta={t("catena.base.password")}
        valore={s.basePassword}
        cambia={(basePassword) => cambia({ basePassword })}
      >
        <span class="nota">{t("catena.base.password.aiuto")}</span>
      </CampoPassword>
    </section>
  );
}

/** The build caches switch of the whole-folder modes. */
function SezioneCache({ s, cambia, t }: PropsSezione) {
  return (
    <section>
      <h3>{t("completo.cache")}</h3>
      <Interruttore
        acceso={s.conCache}
        cambia={(conCache) => cambia({ conCache })}
        titolo={t("completo.cache.spunta")}
        aiuto={t("completo.cache.aiuto")}
      />
      {s.conCache ? <p class="allarme">{t("completo.cache.avviso")}</p> : null}
    </section>
  );
}

/** What of the git-ignored content goes in (smart mode). */
function SezioneInterruttori({ s, cambia, t }: PropsSezione) {
  return (
    <section>
      <h3>{t("flag.titolo")}</h3>
      <Interruttore
        acceso={s.includiSegreti}
        cambia={(includiSegreti) => cambia({ includiSegreti })}
        titolo={t("flag.segreti")}
        aiuto={t("flag.segreti.aiuto")}
      />
      {!s.includiSegreti ? <p class="allarme">{t("flag.spento.segreti")}</p> : null}
      <Interruttore
        acceso={s.includiMedia}
        cambia={(includiMedia) => cambia({ includiMedia })}
        titolo={t("flag.media")}
        aiuto={t("flag.media.aiuto")}
      />
      <Interruttore
        acceso={s.includiCopieSpecchio}
        cambia={(includiCopieSpecchio) => cambia({ includiCopieSpecchio })}
        titolo={t("flag.specchio")}
        aiuto={t("flag.specchio.aiuto")}
      />
      <Interruttore
        acceso={s.includiMemoria}
        cambia={(includiMemoria) => cambia({ includiMemoria })}
        titolo={t("flag.memoria")}
        aiuto={t("flag.memoria.aiuto")}
      />
    </section>
  );
}

/** The folders outside the roots that the projects point to, ticked to go in (smart mode). */
function SezioneEsterni({ s, cambia, t }: PropsSezione) {
  return (
    <section>
      <h3>{t("esterni.titolo")}</h3>
      <p class="nota">{t("esterni.spiega")}</p>
      {s.esterni.length === 0 ? <p class="nota">{t("esterni.nessuno")}</p> : null}
      {s.esterni.map((e) => (
        <RigaEsterno
          key={e.percorso}
          e={e}
          t={t}
          spuntata={s.spunte.includes(e.percorso)}
          cambia={(acceso) => cambia((ora) => ({ spunte: cambia_spunta(ora.spunte, e.percorso, acceso) }))}
        />
      ))}
    </section>
  );
}

/** Where the archive goes, its name and password, and the export itself. */
function SezioneCrea(
  p: PropsSezione & {
    modo: ModoEsporta;
    esporta: () => void;
    esportando: boolean;
    ultimo: Avanzamento | null;
    errore: string;
  },
) {
  const { s, cambia, t, modo } = p;
  const intere = modo_cartelle_intere(modo);
  const in_chiaro = senza_password(modo, s.password, s.conferma);
  const pronto = esportazione_possibile(modo, { ...s, esportando: p.esportando });
  const scegli_destinazione = async () => {
    const scelta = await scegli_cartella(t("export.destinazione"));
    if (scelta !== null) cambia({ destinazione: scelta });
  };
  return (
    <section>
      <h3>{t("export.titolo")}</h3>
      <CampoScelta
        etichetta={t("export.destinazione")}
        nome={t("export.destinazione")}
        valore={s.destinazione}
        scegli={scegli_destinazione}
        t={t}
      />
      <label class="campo">
        {t("export.nome")}
        <input
          type="text"
          value={s.nome}
          placeholder="parvex"
          maxLength={LUNGHEZZA_NOME}
          onInput={(e) => {
            const campo = e.currentTarget as HTMLInputElement;
            const pulito = pulisci_nome(campo.value);
            if (campo.value !== pulito) campo.value = pulito;
            cambia({ nome: pulito });
          }}
        />
        <span class="nota">{t("export.nome.aiuto", { file: nome_file_previsto(s.nome, in_chiaro, new Date()) })}</span>
      </label>
      <PasswordNuova
        password={s.password}
        conferma={s.conferma}
        cambia_password={(password) => cambia({ password })}
        cambia_conferma={(conferma) => cambia({ conferma })}
        t={t}
      />
      {!intere ? (
        <p class="nota">{t("export.password.aiuto")}</p>
      ) : in_chiaro ? (
        <p class="allarme">{t("export.senzaPassword")}</p>
      ) : (
        <p class="nota">{t("export.password.aiuto.completo")}</p>
      )}
      {!in_chiaro ? <p class="allarme">{t("export.password.perdi")}</p> : null}
      <RigaErrore t={t} errore={p.errore} />
      <button type="button" class="primario" disabled={!pronto} onClick={p.esporta}>
        {p.esportando ? t("export.incorso") : t("azione.esporta")}
      </button>
      {p.esportando ? (
        <BarraAvanzamento
          a={p.ultimo}
          t={t}
          chiusura={s.in_chiaro ? "export.chiusura.chiaro" : undefined}
          fuoco
        />
      ) : null}
    </section>
  );
}

type PropsRigaEsterno = {
  e: PercorsoEsterno;
  t: Traduttore;
  spuntata: boolean;
  cambia: (acceso: boolean) => void;
};

function RigaEsterno({ e, t, spuntata, cambia }: PropsRigaEsterno) {
  const annidato = e.contenuto_in !== null;
  return (
    <div class={annidato ? "esterno annidato" : "esterno"}>
      <label>
        <input
          type="checkbox"
          checked={spuntata}
          disabled={!esterno_spuntabile(e)}
          onChange={(ev) => cambia((ev.currentTarget as HTMLInputElement).checked)}
        />
        <span class="percorso">{e.percorso}</span>
      </label>
      <div class="esterno-info">
        {e.in_uso ? <span class="targa viva">{t("esterni.inuso")}</span> : null}
        {e.gia_coperto ? <span class="targa">{t("esterni.coperto")}</span> : null}
        {annidato ? <span class="targa">{t("esterni.annidato")}</span> : null}
        {!e.gia_coperto && !annidato ? <span>{formatta_bytes(e.bytes)}</span> : null}
        <details>
          <summary>{e.riconoscitore}</summary>
          {e.origini.map((o, i) => (
            <div class="origine" key={i}>
              {o}
            </div>
          ))}
        </details>
      </div>
    </div>
  );
}
