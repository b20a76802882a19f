// The settings screen: language for this run, the ".age" association, the
// installation of a portable copy, the log viewer and the version card.

import { useEffect, useRef, useState } from "preact/hooks";
import { apri_esterno, come_testo, comandi, copia_testo } from "../ponte";
import type { InfoAggiornamento, VoceLog } from "../contratto";
import { RigaAllarme } from "../errori";
import type { PropsImpostazioni } from "./proprieta";
import { BottoniLingua } from "./campi";
import { testo_log } from "./registro";

const COPIATO_MS = 1500;

export function SchermataImpostazioni(p: PropsImpostazioni) {
  const { t, lingua, cambiaLingua, installato, cartella, installata, indietro } = p;
  const [associazione, setAssociazione] = useState<boolean | null>(null);
  const [versione, setVersione] = useState("");
  const [aggiornamento, setAggiornamento] = useState<InfoAggiornamento | null>(null);
  const [installando, setInstallando] = useState(false);
  const [cartellaInstallata, setCartellaInstallata] = useState("");
  const [erroreInstalla, setErroreInstalla] = useState("");
  const [voci, setVoci] = useState<VoceLog[] | null>(null);
  const [percorsoLog, setPercorsoLog] = useState("");
  const [copiato, setCopiato] = useState(false);
  // Shown while this visit lasts, even once the shell says installed.
  const [conInstalla] = useState(!installato);
  // The first reading of the association: the install waits for it.
  const lettura = useRef<Promise<boolean | null>>(Promise.resolve(null));
  const vivo = useRef(true);

  useEffect(() => {
    vivo.current = true;
    lettura.current = comandi.associazione_attiva().then(
      (a) => {
        if (vivo.current) setAssociazione(a === true);
        return a === true;
      },
      () => null,
    );
    comandi.versione().then(
      (v) => vivo.current && setVersione(String(v)),
      () => {},
    );
    comandi.controlla_aggiornamenti().then(
      (i) => vivo.current && setAggiornamento(i),
      () => {},
    );
    return () => {
      vivo.current = false;
    };
  }, []);

  const cambia_associazione = async () => {
    try {
      await (associazione ? comandi.disassocia_file() : comandi.associa_file());
      const a = await comandi.associazione_attiva();
      if (vivo.current) setAssociazione(a === true);
    } catch {
      // the state shown stays as it was
    }
  };

  const installa = async () => {
    setInstallando(true);
    setErroreInstalla("");
    // While the association is still being read nothing is shown for it:
    // the reading is waited for, and one that failed counts as off.
    const associa = associazione ?? (await lettura.current) ?? false;
    try {
      const dove = await comandi.installa_qui({ lingua, associa });
      if (vivo.current) setCartellaInstallata(String(dove));
      installata();
    } catch (e) {
      if (vivo.current) setErroreInstalla(come_testo(e));
    }
    if (vivo.current) setInstallando(false);
  };

  const carica_log = async () => {
    try {
      const elenco = await comandi.leggi_log();
      if (!vivo.current) return;
      setVoci(Array.isArray(elenco) ? elenco : []);
    } catch {
      return;
    }
    comandi.percorso_log().then(
      (p) => vivo.current && setPercorsoLog(String(p)),
      () => {},
    );
  };

  const copia = async () => {
    if (!voci) return;
    try {
      await copia_testo(testo_log(voci));
    } catch {
      return;
    }
    setCopiato(true);
    setTimeout(() => vivo.current && setCopiato(false), COPIATO_MS);
  };

  const svuota = async () => {
    try {
      await comandi.svuota_log();
    } catch {
      return;
    }
    await carica_log();
  };

  return (
    <main>
      <h2>{t("imp.titolo")}</h2>
      <section>
        <h3>{t("imp.lingua")}</h3>
        <p class="nota">{t("imp.lingua.aiuto")}</p>
        <BottoniLingua classe="lingue" lingua={lingua} cambia={cambiaLingua} />
      </section>
      <section>
        <h3>{t("assoc.titolo")}</h3>
        <p class="nota">{t("assoc.spiega")}</p>
        <p>
          {associazione === null ? "…" : t(associazione ? "assoc.attiva" : "assoc.nonAttiva")}
        </p>
        <button
          type="button"
          class="secondario"
          disabled={associazione === null}
          onClick={() => void cambia_associazione()}
        >
          {t(associazione ? "assoc.togli" : "assoc.metti")}
        </button>
      </section>
      {conInstalla ? (
        <section>
          <h3>{t("imp.installa")}</h3>
          <p class="nota">{t("imp.installa.spiega")}</p>
          {cartellaInstallata === "" ? (
            <>
              <p class="percorso">{cartella}</p>
              <RigaAllarme testo={erroreInstalla} />
              <button type="button" class="secondario" disabled={installando} onClick={() => void installa()}>
                {t(installando ? "imp.installa.corso" : "imp.installa.azione")}
              </button>
            </>
          ) : (
            <>
              <p class="esito-ok">✓ {t("imp.installa.fatto")}</p>
              <p class="percorso">{cartellaInstallata}</p>
            </>
          )}
        </section>
      ) : null}
      <details class="altri avanzate">
        <summary>{t("imp.avanzate")}</summary>
        <p class="nota">{t("imp.avanzate.nota")}</p>
        {voci === null ? (
          <button type="button" class="secondario" onClick={() => void carica_log()}>
            {t("imp.log")}
          </button>
        ) : (
          <section class="log">
            <h3>{t("log.titolo")}</h3>
            <p class="nota">{t("log.nota")}</p>
            <div class="log-barra">
              <span>{t("log.voci", { n: voci.length })}</span>
              <button type="button" class="mini" onClick={() => void carica_log()}>
                {t("log.aggiorna")}
              </button>
              <button type="button" class="mini" disabled={voci.length === 0} onClick={() => void copia()}>
                {t(copiato ? "log.copiato" : "log.copia")}
              </button>
              <button type="button" class="mini" disabled={voci.length === 0} onClick={() => void svuota()}>
                {t("log.svuota")}
              </button>
            </div>
            {voci.length === 0 ? (
              <p class="nota">{t("log.vuoto")}</p>
            ) : (
              <div class="log-voci">
                {voci.map((v, n) => (
                  <div key={n} class={`log-voce ${v.livello}`}>
                    <span class="log-istante">{v.istante}</span>
                    <span class="log-messaggio">{v.messaggio}</span>
                  </div>
                ))}
              </div>
            )}
            <p class="nota">{t("log.file")}</p>
            <p class="percorso">{percorsoLog}</p>
          </section>
        )}
      </details>
      <section class="scheda-versione">
        <h3>{t("imp.versione")}</h3>
        <p class="grande">{versione === "" ? "…" : `v${versione}`}</p>
        <p class="nota">{t("app.nome")}</p>
        {aggiornamento?.disponibile ? (
          <>
            <RigaAllarme testo={t("agg.disponibile", { v: aggiornamento.ultima })} />
            <button
              type="button"
              class="secondario"
              onClick={() => void apri_esterno(aggiornamento.dove).catch(() => {})}
            >
              {t("agg.scarica")}
            </button>
          </>
        ) : null}
        <p class="nota marchio-meldrin">Powered by Meldrinova</p>
      </section>
      <button type="button" class="secondario" onClick={indietro}>
        {t("azione.indietro")}
      </button>
    </main>
  );
}
