// The restore and set-up screen: read the archive, choose where it goes (the
// folder it came from is offered), see what would be overwritten, restore with
// the progress shown, then check that the projects can start and run their
// missing steps one by one. The set-up mode adds an introduction and a row per
// program that the projects need.

import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { usa_avanzamento, usa_comando, type Lavori } from "../comando";
import { ascolta, comandi, scegli_cartella, scegli_file } from "../ponte";
import type { AnteprimaArchivio, Avanzamento, EsitoImport, ManifestoLetto, PassoDipendenza } from "../contratto";
import { usa_record, type Cambia } from "../stato";
import { RigaAllarme, RigaErrore, RigheConMotivo, messaggio_errore } from "../errori";
import { Interruttore } from "../interruttore";
import { BarraAvanzamento } from "../avanzamento";
import { origine_comune } from "../percorsi";
import { usa_esito } from "../annunci";
import { conteggio, type Traduttore } from "../testi";
import type { PropsImporta } from "./proprieta";
import { BloccoFuori, SchedaContenuto } from "./scheda_contenuto";
import { CampoPassword, CampoPercorso } from "./campi";
import { catena_pronta, ElencoAnelli, usa_catena } from "./catena";
import {
  FILTRO_ARCHIVI,
  applica_esito_passo,
  chiave_passo,
  da_svuotare,
  e_anello,
  leggibile,
  passi_a_mano,
  passo_a_mano,
  voci_rifiutate,
  type StatoPassi,
} from "./archivio";

const CONTROLLO: Avanzamento = {
  fase: "controllo",
  file: 0,
  bytes: 0,
  bytes_totali: 0,
  corrente: "",
  file_totali: 0,
  bytes_file: 0,
  bytes_file_totali: 0,
  lavoro: "",
};

const PASSI_VUOTI: StatoPassi = { passi: null, in_corso: new Set(), falliti: new Set() };

/** Everything the form and the result view hold, one record; the sections read it and change it through `cambia`. */
type StatoImporta = {
  archivio: string;
  password: string;
  destinazione: string;
  ispezione: AnteprimaArchivio | null;
  sostituisci: boolean;
  memoria: boolean;
  /** The replace switch empties folders: the import waits for a second yes. */
  conferma: boolean;
  esito: EsitoImport | null;
  passi: StatoPassi;
};

/** The inspection and the import, never at once, share the error line. */
type LavoriImporta = Lavori<"ispezione" | "importa">;

type PropsSezione = { s: StatoImporta; cambia: Cambia<StatoImporta>; t: Traduttore };

export function SchermataImporta({ t, lingua, preset, modo, indietro }: PropsImporta) {
  const impianta = modo === "impianta";
  const [s, cambia] = usa_record<StatoImporta>(() => ({
    archivio: preset,
    password: "",
    destinazione: "",
    ispezione: null,
    sostituisci: false,
    memoria: false,
    conferma: false,
    esito: null,
    passi: PASSI_VUOTI,
  }));
  const lavori: LavoriImporta = usa_comando();
  const ispezionando = lavori.in_corso("ispezione");
  const importando = lavori.in_corso("importa");
  const occupato = ispezionando || importando;
  // Only the records of the import this screen started.
  const avanzamento = usa_avanzamento<"importa">("import-avanzamento");
  // A link of a chain is restored with its whole chain, once it was found.
  const catena = usa_catena(s.archivio, s.password, s.ispezione);

  useEffect(() => {
    const via_passi = ascolta("dipendenza-esito", (e) => {
      cambia((ora) => ({ passi: applica_esito_passo(ora.passi, e) }));
    });
    return via_passi;
  }, []);

  // A change of archive or password drops the inspection, and the answer of
  // one still running; only the answer to the latest inspection is taken.
  const dimentica = () => {
    lavori.dimentica("ispezione");
    cambia({ ispezione: null, conferma: false });
  };

  const ispeziona = (dest: string) => {
    const { archivio, password } = s;
    // An empty destination is left out: nothing is compared with the disk.
    const argomenti = dest !== "" ? { archivio, password, destinazione: dest } : { archivio, password };
    cambia({ conferma: false });
    return lavori.esegui("ispezione", () => comandi.ispeziona_archivio(argomenti), (ispezione) => cambia({ ispezione }));
  };

  const nuova_destinazione = (dest: string) => {
    cambia({ destinazione: dest });
    void ispeziona(dest);
  };

  const esegui_import = async () => {
    const { archivio, password, destinazione, memoria, sostituisci, ispezione } = s;
    const lavoro = avanzamento.avvia("importa", CONTROLLO);
    const argomenti = { archivio, password, destinazione, ripristinaMemoria: memoria, sostituisci, lavoro };
    // The chain's earlier archives with the password given for them.
    const della_catena = catena.password_base === null ? argomenti : { ...argomenti, basePassword: catena.password_base };
    cambia({ conferma: false });
    await lavori.esegui(
      "importa",
      () => (e_anello(ispezione) ? comandi.importa_catena(della_catena) : comandi.importa_archivio(argomenti)),
      (esito) => {
        cambia({ esito });
        comandi.dipendenze_progetto({ radici: esito.radici_ripristinate }).then(
          (elenco) => cambia((ora) => ({ passi: { ...ora.passi, passi: Array.isArray(elenco) ? elenco : [] } })),
          () => cambia((ora) => ({ passi: { ...ora.passi, passi: [] } })),
        );
      },
    );
  };

  const esegui_passo = (p: PassoDipendenza) => {
    const k = chiave_passo(p);
    cambia((ora) => ({ passi: { ...ora.passi, in_corso: new Set(ora.passi.in_corso).add(k) } }));
    comandi.esegui_dipendenza({ genere: p.genere, cartella: p.cartella }).catch(() => {
      cambia((ora) => {
        const in_corso = new Set(ora.passi.in_corso);
        in_corso.delete(k);
        return { passi: { ...ora.passi, in_corso } };
      });
    });
  };

  if (s.esito) {
    return (
      <VistaEsito
        t={t}
        impianta={impianta}
        esito={s.esito}
        manifesto={s.ispezione?.manifesto ?? null}
        destinazione={s.destinazione}
        passi={s.passi}
        esegui={esegui_passo}
        indietro={indietro}
      />
    );
  }

  const i = s.ispezione;
  const m = i?.manifesto;

  return (
    <main>
      <SezioneArchivio
        s={s}
        cambia={cambia}
        t={t}
        impianta={impianta}
        importando={importando}
        occupato={occupato}
        errore={lavori.errore}
        dimentica={dimentica}
        ispeziona={() => void ispeziona(s.destinazione)}
      />
      {i && m ? (
        <>
          <SchedaContenuto i={i} t={t} lingua={lingua} catena={catena} />
          <SezioneDestinazione
            s={s}
            cambia={cambia}
            t={t}
            manifesto={m}
            importando={importando}
            nuova_destinazione={nuova_destinazione}
          />
          {impianta ? <SezioneProgrammi t={t} programmi={m.programmi} /> : null}
          <SezioneSovrascrive
            s={s}
            cambia={cambia}
            t={t}
            ispezione={i}
            impianta={impianta}
            ispezionando={ispezionando}
            importando={importando}
            occupato={occupato}
            pronta={catena_pronta(catena.c)}
            esegui_import={esegui_import}
            ultimo={avanzamento.ultimo("importa")}
          />
        </>
      ) : null}
      <button type="button" class="secondario" onClick={indietro}>
        {t("azione.indietro")}
      </button>
    </main>
  );
}

/** The archive and its password, the error line and the button that reads the archive. */
function SezioneArchivio(
  p: PropsSezione & {
    impianta: boolean;
    importando: boolean;
    occupato: boolean;
    errore: string;
    dimentica: () => void;
    ispeziona: () => void;
  },
) {
  const { s, cambia, t, impianta } = p;
  const scegli_archivio = async () => {
    const scelto = await scegli_file(t("import.archivio"), FILTRO_ARCHIVI).catch(() => null);
    if (scelto === null) return;
    cambia({ archivio: scelto });
    p.dimentica();
  };
  return (
    <section>
      <h2>{t(impianta ? "impianta.titolo" : "import.titolo")}</h2>
      {impianta ? (
        <div class="intro">
          <p class="nota">{t("impianta.spiega")}</p>
          <p class="nota">{t("impianta.differenza")}</p>
          <h3>{t("impianta.passi")}</h3>
          <ol class="passi">
            {[1, 2, 3, 4, 5].map((n) => (
              <li key={n}>{t(`impianta.passo${n}`)}</li>
            ))}
          </ol>
        </div>
      ) : null}
      <CampoPercorso
        t={t}
        etichetta={t("import.archivio")}
        valore={s.archivio}
        scegli={scegli_archivio}
        disabilitato={p.importando}
      />
      <CampoPassword
        t={t}
        archivio={s.archivio}
        password={s.password}
        disabilitato={p.importando}
        cambia={(password) => {
          cambia({ password });
          p.dimentica();
        }}
      />
      <RigaErrore t={t} errore={p.errore} />
      <p class="nota">{t("import.ordine")}</p>
      <button
        type="button"
        class="primario"
        disabled={!leggibile(s.archivio, s.password) || p.occupato}
        onClick={p.ispeziona}
      >
        {t("import.ispeziona")}
      </button>
    </section>
  );
}

/** Where the archive goes: the folder it came from, offered, and the destination chosen. */
function SezioneDestinazione(
  p: PropsSezione & {
    manifesto: ManifestoLetto;
    importando: boolean;
    nuova_destinazione: (dest: string) => void;
  },
) {
  const { s, t } = p;
  const origine = origine_comune(p.manifesto.radici.map((r) => r.percorso_origine));
  const scegli_destinazione = async () => {
    const scelta = await scegli_cartella(t("import.dove")).catch(() => null);
    if (scelta !== null) p.nuova_destinazione(scelta);
  };
  return (
    <section>
      {origine !== "" ? (
        <div class="blocco-origine">
          <h3>{t("impianta.origine")}</h3>
          <p class="percorso forte">{origine}</p>
          <p class="nota">{t("impianta.origine.spiega")}</p>
          <button
            type="button"
            class="secondario"
            disabled={s.destinazione === origine || p.importando}
            onClick={() => p.nuova_destinazione(origine)}
          >
            {t(s.destinazione === origine ? "impianta.origine.gia" : "impianta.origine.usa")}
          </button>
        </div>
      ) : null}
      <CampoPercorso
        t={t}
        etichetta={t("import.dove")}
        valore={s.destinazione}
        scegli={scegli_destinazione}
        disabilitato={p.importando}
      />
    </section>
  );
}

/** The programs the projects need, one row each (set-up mode). */
function SezioneProgrammi({ t, programmi }: { t: Traduttore; programmi: string[] }) {
  return (
    <section>
      <h3>{t("impianta.programmi")}</h3>
      {programmi.length === 0 ? (
        <p class="nota">{t("impianta.programmi.nessuno")}</p>
      ) : (
        <>
          <p class="nota">{t("impianta.programmi.spiega")}</p>
          {programmi.map((id) => (
            <RigaProgramma key={id} id={id} t={t} />
          ))}
        </>
      )}
    </section>
  );
}

/** What would be overwritten, the replace and memory switches, and the import with its progress. */
function SezioneSovrascrive(
  p: PropsSezione & {
    ispezione: AnteprimaArchivio;
    impianta: boolean;
    ispezionando: boolean;
    importando: boolean;
    occupato: boolean;
    /** Not a chain link, or one whose whole chain was found. */
    pronta: boolean;
    esegui_import: () => void;
    ultimo: Avanzamento | null;
  },
) {
  const { s, cambia, t, ispezione, importando } = p;
  const da_cancellare = s.sostituisci ? da_svuotare(ispezione) : [];
  const bottone = useRef<HTMLButtonElement>(null);
  // A confirmation cancelled gives the focus back to the button that asked for it.
  const riporta = useRef(false);
  const avvia_import = () => {
    if (da_cancellare.length > 0) cambia({ conferma: true });
    else p.esegui_import();
  };
  const annulla = () => {
    riporta.current = true;
    cambia({ conferma: false });
  };
  useLayoutEffect(() => {
    if (s.conferma || !riporta.current) return;
    riporta.current = false;
    bottone.current?.focus();
  }, [s.conferma]);
  return (
    <section>
      <h3>{t("import.sovrascrive")}</h3>
      {s.destinazione === "" ? (
        <p class="nota">{t("import.sovrascrive.scegli")}</p>
      ) : p.ispezionando ? (
        <p class="nota">{t("import.sovrascrive.calcolo")}</p>
      ) : ispezione.sovrascriverebbe.length === 0 ? (
        <p class="nota">{t("import.sovrascrive.nessuno")}</p>
      ) : (
        ispezione.sovrascriverebbe.map((percorso) => (
          <p key={percorso} class="allarme percorso">
            {percorso}
          </p>
        ))
      )}
      <Interruttore
        acceso={s.sostituisci}
        cambia={(sostituisci) => cambia({ sostituisci, conferma: false })}
        titolo={t("import.sostituisci")}
        aiuto={t("import.sostituisci.aiuto")}
        disabilitato={importando}
      />
      {s.sostituisci ? <RigaAllarme testo={t("import.sostituisci.avviso")} /> : null}
      {ispezione.manifesto.memoria.length > 0 ? (
        <>
          <Interruttore
            acceso={s.memoria}
            cambia={(memoria) => cambia({ memoria })}
            titolo={t("import.memoria.chiedi")}
            aiuto={t("import.memoria.avviso")}
            disabilitato={importando}
          />
          {s.memoria && ispezione.sovrascriverebbe_memoria.length > 0 ? (
            <>
              <p class="nota">{t("import.memoria.sovrascrive")}</p>
              {ispezione.sovrascriverebbe_memoria.map((percorso) => (
                <p key={percorso} class="allarme percorso">
                  {percorso}
                </p>
              ))}
            </>
          ) : null}
        </>
      ) : null}
      {s.conferma && da_cancellare.length > 0 ? (
        <ConfermaSostituisci da_cancellare={da_cancellare} t={t} procedi={p.esegui_import} annulla={annulla} />
      ) : (
        <button
          ref={bottone}
          type="button"
          class="primario"
          disabled={p.occupato || s.destinazione === "" || !p.pronta}
          onClick={avvia_import}
        >
          {t(p.impianta ? "impianta.conferma" : "import.conferma")}
        </button>
      )}
      {importando ? <BarraAvanzamento a={p.ultimo} t={t} fuoco /> : null}
    </section>
  );
}

/**
 * The second yes before folders are deleted, as an alert dialog: it takes the
 * focus on its safe choice, Cancel, so that its text is read before anything
 * can be pressed; Escape cancels, and Tab stays within its two buttons.
 */
function ConfermaSostituisci(p: {
  da_cancellare: string[];
  t: Traduttore;
  procedi: () => void;
  annulla: () => void;
}) {
  const { t } = p;
  const dialogo = useRef<HTMLDivElement>(null);
  const annulla = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    annulla.current?.focus();
  }, []);
  const tasto = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      p.annulla();
      return;
    }
    if (e.key !== "Tab" || !dialogo.current) return;
    const bottoni = [...dialogo.current.querySelectorAll<HTMLButtonElement>("button:not([disabled])")];
    if (bottoni.length === 0) return;
    const primo = bottoni[0];
    const ultimo = bottoni[bottoni.length - 1];
    if (e.shiftKey && document.activeElement === primo) {
      e.preventDefault();
      ultimo.focus();
    } else if (!e.shiftKey && document.activeElement === ultimo) {
      e.preventDefault();
      primo.focus();
    }
  };
  return (
    <div
      ref={dialogo}
      class="conferma"
      role="alertdialog"
      aria-modal="true"
      aria-labelledby="conferma-sostituisci-titolo"
      aria-describedby="conferma-sostituisci-cartelle"
      onKeyDown={tasto}
    >
      <p class="allarme" id="conferma-sostituisci-titolo">
        <strong>{t("import.sostituisci.conferma")}</strong>
      </p>
      <div id="conferma-sostituisci-cartelle">
        {p.da_cancellare.map((percorso) => (
          <p key={percorso} class="allarme percorso">
            {percorso}
          </p>
        ))}
      </div>
      <div class="riga">
        <button type="button" class="primario pericolo" onClick={() => void p.procedi()}>
          {t("import.sostituisci.procedi")}
        </button>
        <button ref={annulla} type="button" class="secondario" onClick={p.annulla}>
          {t("import.sostituisci.annulla")}
        </button>
      </div>
    </div>
  );
}

type PropsVistaEsito = {
  t: Traduttore;
  impianta: boolean;
  esito: EsitoImport;
  /** The manifest of the archive restored, for what it does not hold. */
  manifesto: ManifestoLetto | null;
  destinazione: string;
  passi: StatoPassi;
  esegui: (p: PassoDipendenza) => void;
  indietro: () => void;
};

function VistaEsito({ t, impianta, esito, manifesto, destinazione, passi, esegui, indietro }: PropsVistaEsito) {
  const da_fare = passi.passi ? passi.passi.filter((p) => !p.soddisfatto) : [];
  const arrivati = passi.passi !== null;
  const pronto = arrivati && da_fare.length === 0;
  const rifiutate = voci_rifiutate(esito);
  // The first of them, each with its reason ("{entry}: {reason}").
  const righe_rifiutate = esito.rifiutate ?? [];
  const titolo = !arrivati || pronto ? t(impianta ? "impianta.fatto" : "import.fatto") : t("pronto.no");
  const estratti = conteggio(t, esito.file_estratti, "export.file");
  // The outcome is announced and takes the focus, and again when the
  // projects turn out not ready.
  const ref = usa_esito<HTMLHeadingElement>(`${titolo}. ${estratti}`);
  return (
    <main>
      <section class="esito">
        {!arrivati || pronto ? (
          <h2 class="ok titolo-argento" tabIndex={-1} ref={ref}>
            ✓ {titolo}
          </h2>
        ) : (
          <h2 class="titolo-attenzione" tabIndex={-1} ref={ref}>
            {titolo}
          </h2>
        )}
        <p class="grande">{estratti}</p>
        {!arrivati ? (
          <p class="nota">{t("pronto.controllo")}</p>
        ) : pronto ? (
          <p class="esito-ok">✓ {t("pronto.si")}</p>
        ) : (
          <div class="blocco">
            <h3 class="titolo-attenzione">{t("pronto.no.titolo")}</h3>
            <p class="nota">{t("pronto.no.spiega")}</p>
            {da_fare.map((p) => {
              const k = chiave_passo(p);
              return (
                <RigaPasso
                  key={k}
                  p={p}
                  t={t}
                  in_corso={passi.in_corso.has(k)}
                  fallito={passi.falliti.has(k)}
                  esegui={() => esegui(p)}
                />
              );
            })}
          </div>
        )}
        <div class="blocco dove-fatto">
          <p class="nota">{t("import.dove.fatto")}</p>
          <p class="percorso forte">{destinazione}</p>
          {esito.radici_ripristinate.map((r) => (
            <p key={r} class="percorso">
              {r}
            </p>
          ))}
        </div>
        {manifesto ? <BloccoFuori m={manifesto} t={t} titolo="h3" /> : null}
        {esito.anelli && esito.anelli.length > 1 ? (
          <div class="blocco catena">
            <h3>{t("import.anelli")}</h3>
            <ElencoAnelli anelli={esito.anelli} t={t} />
          </div>
        ) : null}
        {esito.junction_ricreate.length > 0 ? (
          <div class="blocco">
            <h3>{t("import.junction.ok")}</h3>
            {esito.junction_ricreate.map((j, n) => (
              <div class="riga-fine" key={n}>
                <code>{j}</code>
              </div>
            ))}
          </div>
        ) : null}
        {esito.junction_fallite.length > 0 ? (
          <div class="blocco">
            <h3 class="titolo-attenzione">{t("import.junction.ko")}</h3>
            <RigheConMotivo t={t} righe={esito.junction_fallite} altrimenti={t("errore.collegamento_non_creabile")} />
          </div>
        ) : null}
        {rifiutate > 0 ? (
          <div class="blocco rifiutate">
            <h3 class="titolo-attenzione">{t("import.rifiutate", { n: rifiutate })}</h3>
            <p class="allarme">{t("import.rifiutate.spiega")}</p>
            <RigheConMotivo t={t} righe={righe_rifiutate} />
            {rifiutate > righe_rifiutate.length ? (
              <p class="nota">{t("import.rifiutate.altre", { n: rifiutate - righe_rifiutate.length })}</p>
            ) : null}
          </div>
        ) : null}
        {(esito.cartelle_vecchie ?? []).length > 0 ? (
          <div class="blocco vecchie">
            <h3 class="titolo-attenzione">{t("import.vecchie")}</h3>
            <p class="nota">{t("import.vecchie.spiega")}</p>
            {esito.cartelle_vecchie.map((c) => (
              <p key={c} class="percorso">
                {c}
              </p>
            ))}
          </div>
        ) : null}
        <div class="blocco">
          <h3>{t("import.amano")}</h3>
          <p class="nota">{t("import.amano.spiega")}</p>
          <ul class="elenco">
            {passi_a_mano(esito).map((voce, n) => {
              const a = passo_a_mano(voce);
              return <li key={n}>{a.programmi !== undefined ? `${t(a.chiave)}: ${a.programmi}` : t(a.chiave)}</li>;
            })}
          </ul>
        </div>
      </section>
      <button type="button" class="secondario" onClick={indietro}>
        {t("azione.indietro")}
      </button>
    </main>
  );
}

type PropsRigaPasso = {
  p: PassoDipendenza;
  t: Traduttore;
  in_corso: boolean;
  fallito: boolean;
  esegui: () => void;
};

function RigaPasso({ p, t, in_corso, fallito, esegui }: PropsRigaPasso) {
  return (
    <div class="passo-dip">
      <div class="passo-testa">
        <strong>{t(`dip.${p.genere}`)}</strong>
        {p.lungo ? <em class="allarme">{t("dip.lungo")}</em> : null}
      </div>
      <div class="percorso">{p.cartella}</div>
      <div class="percorso forte">{p.comando}</div>
      {p.dettaglio ? <p class="nota">{p.dettaglio}</p> : null}
      {fallito && !in_corso ? <p class="allarme">✗ {t("dip.ko")}</p> : null}
      <button type="button" class="mini" disabled={in_corso} onClick={esegui}>
        {in_corso ? t("dip.corso") : fallito ? t("dip.riprova") : t("dip.esegui")}
      </button>
    </div>
  );
}

export type PropsRigaProgramma = { id: string; t: Traduttore };

/** What a program row shows. */
type StatoRiga = {
  /** The winget command line, "" until it is known. */
  comando: string;
  /** The refusal of the identifier, as shown. */
  rifiuto: string;
  /** Yes, no, or no verdict yet. */
  installato: boolean | null;
  /** Installed already when the row was shown. */
  trovato: boolean;
  lanciato: boolean;
  /** A launch that failed for another reason than a refused identifier. */
  guasto: string;
};

const RIGA_NUOVA: StatoRiga = { comando: "", rifiuto: "", installato: null, trovato: false, lanciato: false, guasto: "" };

/** One program the projects need, installed through winget from the row. */
export function RigaProgramma({ id, t }: PropsRigaProgramma) {
  const [riga, cambia] = usa_record(RIGA_NUOVA);
  // The row's own states say what failed: the shared error line is not shown.
  const lavori = usa_comando<"comando" | "presente" | "installa">();

  useEffect(() => {
    cambia(RIGA_NUOVA);
    // Another identifier supersedes the answers for the one before.
    void lavori
      .esegui("comando", () => comandi.comando_installazione({ id }), (c) => cambia({ comando: String(c) }))
      .then((r) => {
        if (r.esito === "fallito") cambia({ rifiuto: t("installa.rifiutato") });
      });
    void lavori.esegui(
      "presente",
      () => comandi.programma_installato({ id }),
      (si) => {
        if (si === true) cambia({ installato: true, trovato: true });
      },
    );
    return ascolta("installazione-esito", (e) => {
      if (e.id !== id) return;
      cambia({ lanciato: false, installato: e.installato });
    });
  }, [id]);

  const installa = async () => {
    cambia({ installato: null, guasto: "" });
    const r = await lavori.esegui(
      "installa",
      () => comandi.installa_programma({ id }),
      () => cambia({ lanciato: true }),
    );
    if (r.esito !== "fallito") return;
    if (r.errore === "programma_non_valido") cambia({ lanciato: false, rifiuto: t("installa.rifiutato") });
    else cambia({ lanciato: false, guasto: r.errore });
  };

  const { comando, rifiuto, installato, trovato, lanciato, guasto } = riga;
  let stato;
  if (rifiuto) {
    stato = <p class="allarme">{rifiuto}</p>;
  } else if (installato === true) {
    stato = <p class="esito-ok">✓ {t(trovato ? "installa.gia" : "installa.installata")}</p>;
  } else if (lanciato) {
    stato = <p class="attesa">{t("installa.lanciato")}</p>;
  } else {
    const di_nuovo = installato === false || guasto !== "";
    stato = (
      <>
        {guasto ? (
          <p class="allarme">
            ✗ {t("installa.nonriuscita")}: {messaggio_errore(t, guasto).testo}
          </p>
        ) : installato === false ? (
          <p class="allarme">
            ✗ {t("installa.nonriuscita")}. {t("installa.nonriuscita.spiega")}
          </p>
        ) : null}
        <button type="button" class="mini" disabled={comando === ""} onClick={installa}>
          {t(di_nuovo ? "installa.riprova" : "installa.azione")}
        </button>
      </>
    );
  }
  return (
    <div class="programma">
      <RigaComando testo={comando || id} />
      {stato}
    </div>
  );
}

/** A command line that wraps only between its arguments, never inside one. */
function RigaComando({ testo }: { testo: string }) {
  return (
    <div class="percorso forte riga-comando">
      {testo.split(" ").map((argomento, n) => (
        <Fragment key={n}>
          {n > 0 ? " " : null}
          <span class="argomento">{argomento}</span>
        </Fragment>
      ))}
    </div>
  );
}
