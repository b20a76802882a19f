// The export screen, in its four modes. The smart mode analyses the folders
// first and lets the user choose what goes in; the whole-folder modes (full,
// differential, incremental) take the folders as they are, the last two on top
// of a base archive. Every mode ends in one "esporta" and a result view.

import { useEffect, useRef, useState } from "preact/hooks";
import { BarraAvanzamento } from "../avanzamento";
import type { Avanzamento, EsitoEsporta, PercorsoEsterno, RadiceAnalizzata } from "../contratto";
import { testo_errore } from "../errori";
import { formatta_bytes } from "../formati";
import { Interruttore } from "../interruttore";
import { ascolta, come_testo, comandi, scegli_cartella, scegli_file } from "../ponte";
import type { Traduttore } from "../testi";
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

/** Which job a failure came from: each is shown next to the button that started it. */
type Errore = { testo: string; da: "analisi" | "esporta" };

export function SchermataEsporta({ t, lingua, modo: modo_dato, indietro }: PropsEsporta) {
  const [modo] = useState(() => modo_da_testo(modo_dato));
  const catena = modo_catena(modo);
  const intere = modo_cartelle_intere(modo);

  const [cartelle, setCartelle] = useState<string[]>([]);
  const [analisi, setAnalisi] = useState<RadiceAnalizzata[] | null>(null);
  const [esterni, setEsterni] = useState<PercorsoEsterno[]>([]);
  const [spunte, setSpunte] = useState<string[]>([]);
  const [analizzando, setAnalizzando] = useState(false);
  const [esportando, setEsportando] = useState(false);
  const [includiSegreti, setIncludiSegreti] = useState(true);
  const [includiMedia, setIncludiMedia] = useState(true);
  const [includiCopieSpecchio, setIncludiCopieSpecchio] = useState(true);
  const [includiMemoria, setIncludiMemoria] = useState(true);
  const [conCache, setConCache] = useState(false);
  const [base, setBase] = useState("");
  const [basePassword, setBasePassword] = useState("");
  const [destinazione, setDestinazione] = useState("");
  const [nome, setNome] = useState("");
  const [password, setPassword] = useState("");
  const [conferma, setConferma] = useState("");
  const [esito, setEsito] = useState<EsitoEsporta | null>(null);
  const [errore, setErrore] = useState<Errore>({ testo: "", da: "esporta" });
  const [ultimo, setUltimo] = useState<Avanzamento | null>(null);

  // Bumped whenever the folder list changes: an analysis that answers for an
  // older list is not shown as the analysis of the current one.
  const versione_cartelle = useRef(0);

  useEffect(() => ascolta("export-avanzamento", (a) => setUltimo(a)), []);

  const cambia_cartelle = (nuove: string[]) => {
    versione_cartelle.current += 1;
    setCartelle(nuove);
    setAnalisi(null);
  };

  const aggiungi = async () => {
    const scelta = await scegli_cartella(t("scan.aggiungi"));
    if (scelta === null) return;
    if (cartelle.includes(scelta)) return;
    cambia_cartelle(aggiungi_cartella(cartelle, scelta));
  };

  const togli = (percorso: string) => cambia_cartelle(cartelle.filter((c) => c !== percorso));

  const analizza = async () => {
    const radici = [...cartelle];
    const versione = versione_cartelle.current;
    setAnalizzando(true);
    setErrore({ testo: "", da: "analisi" });
    try {
      const rapporti = await comandi.scansiona({ radici });
      const trovati = await comandi.percorsi_esterni({ radici });
      if (versione === versione_cartelle.current) {
        setAnalisi(rapporti);
        setEsterni(trovati);
        setSpunte(spunte_iniziali(trovati));
      }
    } catch (e) {
      setErrore({ testo: testo_errore(lingua, come_testo(e)), da: "analisi" });
    } finally {
      setAnalizzando(false);
    }
  };

  const scegli_destinazione = async () => {
    const scelta = await scegli_cartella(t("export.destinazione"));
    if (scelta !== null) setDestinazione(scelta);
  };

  const scegli_base = async () => {
    const scelta = await scegli_file(t("catena.base"), [{ nome: "Parvex", estensioni: ["age", "gz"] }]);
    if (scelta !== null) setBase(scelta);
  };

  const stato_modulo = { cartelle, destinazione, password, conferma, base, esportando };
  const in_chiaro = senza_password(modo, password, conferma);
  const pronto = esportazione_possibile(modo, stato_modulo);

  const esporta = async () => {
    const argomenti = argomenti_esporta(
      modo,
      {
        ...stato_modulo,
        nome,
        basePassword,
        spunte,
        includiSegreti,
        includiMedia,
        includiCopieSpecchio,
        includiMemoria,
        conCache,
      },
      lingua,
    );
    setEsportando(true);
    setErrore({ testo: "", da: "esporta" });
    setUltimo(null);
    try {
      setEsito(await comandi.esporta({ ...argomenti }));
    } catch (e) {
      setErrore({ testo: testo_errore(lingua, come_testo(e)), da: "esporta" });
    } finally {
      setEsportando(false);
    }
  };

  if (esito) {
    return (
      <main>
        <section>
          <h2 class="ok">✓ {t("export.fatto")}</h2>
          <p class="grande">
            {esito.file_archiviati} {t("export.file")}, {formatta_bytes(esito.bytes_scritti)}
          </p>
          <p class="percorso">{esito.archivio}</p>
          {esito.cambiati_durante > 0 ? (
            <p class="allarme">{t("export.cambiati", { n: esito.cambiati_durante })}</p>
          ) : null}
          <p class="nota">{t("export.guida")}</p>
          <p class="percorso">{esito.guida}</p>
        </section>
        <Indietro indietro={indietro} t={t} />
      </main>
    );
  }

  const fermata = analisi !== null && analisi.some((r) => r.fermata);
  const resto_visibile = intere ? cartelle.length > 0 : analisi !== null;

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

      <section>
        <h3>{t("scan.cartelle")}</h3>
        <ElencoCartelle cartelle={cartelle} togli={togli} t={t} />
        <div>
          <button type="button" class="secondario" onClick={aggiungi}>
            + {t("scan.aggiungi")}
          </button>
          {!intere && cartelle.length > 0 ? (
            <button type="button" class="primario stretto" disabled={analizzando} onClick={analizza}>
              {analizzando ? "…" : t("azione.analizza")}
            </button>
          ) : null}
        </div>
        {analizzando ? <AvanzamentoFermabile a={ultimo} t={t} /> : null}
        {errore.da === "analisi" && errore.testo ? <p class="allarme">{errore.testo}</p> : null}
      </section>

      {fermata ? <p class="allarme">{t("scan.fermata")}</p> : null}

      {catena && cartelle.length > 0 ? (
        <section>
          <h3>{t("catena.base")}</h3>
          <p class="nota">{t(modo === "differenziale" ? "catena.base.diff" : "catena.base.inc")}</p>
          <CampoScelta nome={t("catena.base")} valore={base} scegli={scegli_base} t={t} />
          <CampoPassword etichetta={t("catena.base.password")} valore={basePassword} cambia={setBasePassword}>
            <span class="nota">{t("catena.base.password.aiuto")}</span>
          </CampoPassword>
        </section>
      ) : null}

      {intere && cartelle.length > 0 ? (
        <section>
          <h3>{t("completo.cache")}</h3>
          <Interruttore
            acceso={conCache}
            cambia={setConCache}
            titolo={t("completo.cache.spunta")}
            aiuto={t("completo.cache.aiuto")}
          />
          {conCache ? <p class="allarme">{t("completo.cache.avviso")}</p> : null}
        </section>
      ) : null}

      {resto_visibile && analisi !== null && !intere ? (
        <section>
          <h3>{t("scan.titolo")}</h3>
          {analisi.map((s, i) => (
            <SchedaRadice key={i} s={s} t={t} lingua={lingua} />
          ))}
        </section>
      ) : null}

      {resto_visibile && !intere ? (
        <section>
          <h3>{t("flag.titolo")}</h3>
          <Interruttore
            acceso={includiSegreti}
            cambia={setIncludiSegreti}
            titolo={t("flag.segreti")}
            aiuto={t("flag.segreti.aiuto")}
          />
          {!includiSegreti ? <p class="allarme">{t("flag.spento.segreti")}</p> : null}
          <Interruttore acceso={includiMedia} cambia={setIncludiMedia} titolo={t("flag.media")} aiuto={t("flag.media.aiuto")} />
          <Interruttore
            acceso={includiCopieSpecchio}
            cambia={setIncludiCopieSpecchio}
            titolo={t("flag.specchio")}
            aiuto={t("flag.specchio.aiuto")}
          />
          <Interruttore
            acceso={includiMemoria}
            cambia={setIncludiMemoria}
            titolo={t("flag.memoria")}
            aiuto={t("flag.memoria.aiuto")}
          />
        </section>
      ) : null}

      {resto_visibile && !intere ? (
        <section>
          <h3>{t("esterni.titolo")}</h3>
          <p class="nota">{t("esterni.spiega")}</p>
          {esterni.length === 0 ? <p class="nota">{t("esterni.nessuno")}</p> : null}
          {esterni.map((e) => (
            <RigaEsterno
              key={e.percorso}
              e={e}
              t={t}
              spuntata={spunte.includes(e.percorso)}
              cambia={(acceso) => setSpunte((s) => cambia_spunta(s, e.percorso, acceso))}
            />
          ))}
        </section>
      ) : null}

      {resto_visibile ? (
        <section>
          <h3>{t("export.titolo")}</h3>
          <CampoScelta
            etichetta={t("export.destinazione")}
            nome={t("export.destinazione")}
            valore={destinazione}
            scegli={scegli_destinazione}
            t={t}
          />
          <label class="campo">
            {t("export.nome")}
            <input
              type="text"
              value={nome}
              placeholder="parvex"
              maxLength={LUNGHEZZA_NOME}
              onInput={(e) => {
                const campo = e.currentTarget as HTMLInputElement;
                const pulito = pulisci_nome(campo.value);
                if (campo.value !== pulito) campo.value = pulito;
                setNome(pulito);
              }}
            />
            <span class="nota">{t("export.nome.aiuto", { file: nome_file_previsto(nome, in_chiaro, new Date()) })}</span>
          </label>
          <PasswordNuova
            password={password}
            conferma={conferma}
            cambia_password={setPassword}
            cambia_conferma={setConferma}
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
          {errore.da === "esporta" && errore.testo ? <p class="allarme">{errore.testo}</p> : null}
          <button type="button" class="primario" disabled={!pronto} onClick={esporta}>
            {esportando ? t("export.incorso") : t("azione.esporta")}
          </button>
          {esportando ? <BarraAvanzamento a={ultimo} t={t} /> : null}
        </section>
      ) : null}

      <Indietro indietro={indietro} t={t} />
    </main>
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
