// The restore and set-up screen: read the archive, choose where it goes (the
// folder it came from is offered), see what would be overwritten, restore with
// the progress shown, then check that the projects can start and run their
// missing steps one by one. The set-up mode adds an introduction and a row per
// program that the projects need.

import { useEffect, useRef, useState } from "preact/hooks";
import { ascolta, come_testo, comandi, scegli_cartella, scegli_file } from "../ponte";
import type { AnteprimaArchivio, Avanzamento, EsitoImport, PassoDipendenza } from "../contratto";
import { RigaAllarme, testo_errore } from "../errori";
import { Interruttore } from "../interruttore";
import { BarraAvanzamento } from "../avanzamento";
import { origine_comune } from "../percorsi";
import type { Traduttore } from "../testi";
import type { PropsImporta } from "./proprieta";
import { SchedaContenuto } from "./scheda_contenuto";
import { CampoPassword, CampoPercorso } from "./campi";
import { catena_pronta, usa_catena } from "./catena";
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
};

const PASSI_VUOTI: StatoPassi = { passi: null, in_corso: new Set(), falliti: new Set() };

export function SchermataImporta({ t, lingua, preset, modo, indietro }: PropsImporta) {
  const impianta = modo === "impianta";
  const [archivio, setArchivio] = useState(preset);
  const [password, setPassword] = useState("");
  const [destinazione, setDestinazione] = useState("");
  const [ispezione, setIspezione] = useState<AnteprimaArchivio | null>(null);
  const [sostituisci, setSostituisci] = useState(false);
  const [memoria, setMemoria] = useState(false);
  const [esito, setEsito] = useState<EsitoImport | null>(null);
  const [errore, setErrore] = useState("");
  const [ispezionando, setIspezionando] = useState(false);
  const [importando, setImportando] = useState(false);
  const [avanzamento, setAvanzamento] = useState<Avanzamento | null>(null);
  const [passi, setPassi] = useState<StatoPassi>(PASSI_VUOTI);
  // The replace switch empties folders: the import waits for a second yes.
  const [conferma, setConferma] = useState(false);

  // Bumped on every new inspection and every change of archive or password:
  // only the answer to the latest inspection is taken.
  const generazione = useRef(0);
  const importa_in_corso = useRef(false);
  const occupato = ispezionando || importando;
  // A link of a chain is restored with its whole chain, once it was found.
  const catena = usa_catena(archivio, password, ispezione);

  useEffect(() => {
    const via_avanzamento = ascolta("import-avanzamento", (a) => {
      if (importa_in_corso.current) setAvanzamento(a);
    });
    const via_passi = ascolta("dipendenza-esito", (e) => {
      setPassi((s) => applica_esito_passo(s, e));
    });
    return () => {
      via_avanzamento();
      via_passi();
    };
  }, []);

  const dimentica = () => {
    generazione.current++;
    setIspezione(null);
    setIspezionando(false);
    setConferma(false);
  };

  const ispeziona = async (dest: string) => {
    const mia = ++generazione.current;
    setIspezionando(true);
    setErrore("");
    setConferma(false);
    // An empty destination is left out: nothing is compared with the disk.
    const argomenti = dest !== "" ? { archivio, password, destinazione: dest } : { archivio, password };
    try {
      const risposta = await comandi.ispeziona_archivio(argomenti);
      if (mia === generazione.current) setIspezione(risposta);
    } catch (e) {
      if (mia === generazione.current) setErrore(testo_errore(lingua, come_testo(e)));
    }
    if (mia === generazione.current) setIspezionando(false);
  };

  const scegli_archivio = async () => {
    const scelto = await scegli_file(t("import.archivio"), FILTRO_ARCHIVI).catch(() => null);
    if (scelto === null) return;
    setArchivio(scelto);
    dimentica();
  };

  const nuova_destinazione = (dest: string) => {
    setDestinazione(dest);
    void ispeziona(dest);
  };

  const scegli_destinazione = async () => {
    const scelta = await scegli_cartella(t("import.dove")).catch(() => null);
    if (scelta !== null) nuova_destinazione(scelta);
  };

  const esegui_import = async () => {
    setConferma(false);
    importa_in_corso.current = true;
    setImportando(true);
    setErrore("");
    setAvanzamento(CONTROLLO);
    try {
      const argomenti = { archivio, password, destinazione, ripristinaMemoria: memoria, sostituisci };
      const r = await (e_anello(ispezione) ? comandi.importa_catena(argomenti) : comandi.importa_archivio(argomenti));
      setEsito(r);
      comandi.dipendenze_progetto({ radici: r.radici_ripristinate }).then(
        (elenco) => setPassi((s) => ({ ...s, passi: Array.isArray(elenco) ? elenco : [] })),
        () => setPassi((s) => ({ ...s, passi: [] })),
      );
    } catch (e) {
      setErrore(testo_errore(lingua, come_testo(e)));
    }
    importa_in_corso.current = false;
    setImportando(false);
    setAvanzamento(null);
  };

  const da_cancellare = sostituisci && ispezione ? da_svuotare(ispezione) : [];
  const avvia_import = () => {
    if (da_cancellare.length > 0) setConferma(true);
    else void esegui_import();
  };

  const esegui_passo = (p: PassoDipendenza) => {
    const k = chiave_passo(p);
    setPassi((s) => ({ ...s, in_corso: new Set(s.in_corso).add(k) }));
    comandi.esegui_dipendenza({ genere: p.genere, cartella: p.cartella }).catch(() => {
      setPassi((s) => {
        const in_corso = new Set(s.in_corso);
        in_corso.delete(k);
        return { ...s, in_corso };
      });
    });
  };

  if (esito) {
    return (
      <VistaEsito t={t} impianta={impianta} esito={esito} passi={passi} esegui={esegui_passo} indietro={indietro} />
    );
  }

  const m = ispezione?.manifesto;
  const origine = m ? origine_comune(m.radici.map((r) => r.percorso_origine)) : "";

  return (
    <main>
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
          valore={archivio}
          scegli={scegli_archivio}
          disabilitato={importando}
        />
        <CampoPassword
          t={t}
          archivio={archivio}
          password={password}
          disabilitato={importando}
          cambia={(p) => {
            setPassword(p);
            dimentica();
          }}
        />
        <RigaAllarme testo={errore} />
        <p class="nota">{t("import.ordine")}</p>
        <button
          type="button"
          class="primario"
          disabled={!leggibile(archivio, password) || occupato}
          onClick={() => void ispeziona(destinazione)}
        >
          {t("import.ispeziona")}
        </button>
      </section>
      {ispezione && m ? (
        <>
          <SchedaContenuto i={ispezione} t={t} lingua={lingua} catena={catena} />
          <section>
            {origine !== "" ? (
              <div class="blocco-origine">
                <h3>{t("impianta.origine")}</h3>
                <p class="percorso forte">{origine}</p>
                <p class="nota">{t("impianta.origine.spiega")}</p>
                <button
                  type="button"
                  class="secondario"
                  disabled={destinazione === origine || importando}
                  onClick={() => nuova_destinazione(origine)}
                >
                  {t(destinazione === origine ? "impianta.origine.gia" : "impianta.origine.usa")}
                </button>
              </div>
            ) : null}
            <CampoPercorso
              t={t}
              etichetta={t("import.dove")}
              valore={destinazione}
              scegli={scegli_destinazione}
              disabilitato={importando}
            />
          </section>
          {impianta ? (
            <section>
              <h3>{t("impianta.programmi")}</h3>
              {m.programmi.length === 0 ? (
                <p class="nota">{t("impianta.programmi.nessuno")}</p>
              ) : (
                <>
                  <p class="nota">{t("impianta.programmi.spiega")}</p>
                  {m.programmi.map((id) => (
                    <RigaProgramma key={id} id={id} t={t} />
                  ))}
                </>
              )}
            </section>
          ) : null}
          <section>
            <h3>{t("import.sovrascrive")}</h3>
            {destinazione === "" ? (
              <p class="nota">{t("import.sovrascrive.scegli")}</p>
            ) : ispezionando ? (
              <p class="nota">{t("import.sovrascrive.calcolo")}</p>
            ) : ispezione.sovrascriverebbe.length === 0 ? (
              <p class="nota">{t("import.sovrascrive.nessuno")}</p>
            ) : (
              ispezione.sovrascriverebbe.map((p) => (
                <p key={p} class="allarme percorso">
                  {p}
                </p>
              ))
            )}
            <Interruttore
              acceso={sostituisci}
              cambia={(v) => {
                setSostituisci(v);
                setConferma(false);
              }}
              titolo={t("import.sostituisci")}
              aiuto={t("import.sostituisci.aiuto")}
              disabilitato={importando}
            />
            {sostituisci ? <RigaAllarme testo={t("import.sostituisci.avviso")} /> : null}
            {m.memoria.length > 0 ? (
              <>
                <Interruttore
                  acceso={memoria}
                  cambia={setMemoria}
                  titolo={t("import.memoria.chiedi")}
                  aiuto={t("import.memoria.avviso")}
                  disabilitato={importando}
                />
                {memoria && ispezione.sovrascriverebbe_memoria.length > 0 ? (
                  <>
                    <p class="nota">{t("import.memoria.sovrascrive")}</p>
                    {ispezione.sovrascriverebbe_memoria.map((p) => (
                      <p key={p} class="allarme percorso">
                        {p}
                      </p>
                    ))}
                  </>
                ) : null}
              </>
            ) : null}
            {conferma && da_cancellare.length > 0 ? (
              <div class="conferma">
                <p class="allarme">
                  <strong>{t("import.sostituisci.conferma")}</strong>
                </p>
                {da_cancellare.map((p) => (
                  <p key={p} class="allarme percorso">
                    {p}
                  </p>
                ))}
                <div class="riga">
                  <button type="button" class="primario pericolo" onClick={() => void esegui_import()}>
                    {t("import.sostituisci.procedi")}
                  </button>
                  <button type="button" class="secondario" onClick={() => setConferma(false)}>
                    {t("import.sostituisci.annulla")}
                  </button>
                </div>
              </div>
            ) : (
              <button
                type="button"
                class="primario"
                disabled={occupato || destinazione === "" || !catena_pronta(catena)}
                onClick={avvia_import}
              >
                {t(impianta ? "impianta.conferma" : "import.conferma")}
              </button>
            )}
            {importando ? <BarraAvanzamento a={avanzamento} t={t} /> : null}
          </section>
        </>
      ) : null}
      <button type="button" class="secondario" onClick={indietro}>
        {t("azione.indietro")}
      </button>
    </main>
  );
}

type PropsVistaEsito = {
  t: Traduttore;
  impianta: boolean;
  esito: EsitoImport;
  passi: StatoPassi;
  esegui: (p: PassoDipendenza) => void;
  indietro: () => void;
};

function VistaEsito({ t, impianta, esito, passi, esegui, indietro }: PropsVistaEsito) {
  const da_fare = passi.passi ? passi.passi.filter((p) => !p.soddisfatto) : [];
  const arrivati = passi.passi !== null;
  const pronto = arrivati && da_fare.length === 0;
  const rifiutate = voci_rifiutate(esito);
  return (
    <main>
      <section class="esito">
        {!arrivati || pronto ? (
          <h2 class="ok titolo-argento">✓ {t(impianta ? "impianta.fatto" : "import.fatto")}</h2>
        ) : (
          <h2 class="titolo-attenzione">{t("pronto.no")}</h2>
        )}
        <p class="grande">
          {esito.file_estratti} {t("export.file")}
        </p>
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
            {esito.junction_fallite.map((j, n) => (
              <div class="riga-fine" key={n}>
                <code>{j}</code>
              </div>
            ))}
          </div>
        ) : null}
        {rifiutate > 0 ? (
          <div class="blocco rifiutate">
            <h3 class="titolo-attenzione">{t("import.rifiutate", { n: rifiutate })}</h3>
            <p class="allarme">{t("import.rifiutate.spiega")}</p>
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

/** One program the projects need, installed through winget from the row. */
export function RigaProgramma({ id, t }: PropsRigaProgramma) {
  const [comando, setComando] = useState("");
  const [rifiuto, setRifiuto] = useState("");
  const [installato, setInstallato] = useState<boolean | null>(null);
  const [trovato, setTrovato] = useState(false);
  const [lanciato, setLanciato] = useState(false);
  // A launch that failed for another reason than a refused identifier.
  const [guasto, setGuasto] = useState("");

  useEffect(() => {
    let vivo = true;
    setComando("");
    setRifiuto("");
    setInstallato(null);
    setTrovato(false);
    setLanciato(false);
    setGuasto("");
    comandi.comando_installazione({ id }).then(
      (c) => vivo && setComando(String(c)),
      () => vivo && setRifiuto(t("installa.rifiutato")),
    );
    comandi.programma_installato({ id }).then(
      (si) => {
        if (vivo && si === true) {
          setInstallato(true);
          setTrovato(true);
        }
      },
      () => {},
    );
    const via = ascolta("installazione-esito", (e) => {
      if (e.id !== id) return;
      setLanciato(false);
      setInstallato(e.installato);
    });
    return () => {
      vivo = false;
      via();
    };
  }, [id]);

  const installa = async () => {
    setInstallato(null);
    setGuasto("");
    try {
      await comandi.installa_programma({ id });
      setLanciato(true);
    } catch (e) {
      const testo = come_testo(e);
      setLanciato(false);
      if (testo === "programma_non_valido") setRifiuto(t("installa.rifiutato"));
      else setGuasto(testo);
    }
  };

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
            ✗ {t("installa.nonriuscita")}: {guasto}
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
      <div class="percorso forte">{comando || id}</div>
      {stato}
    </div>
  );
}
