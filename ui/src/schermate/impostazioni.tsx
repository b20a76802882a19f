// The settings screen: language for this run, the ".age" association, the
// installation of a portable copy, the log viewer and the version card.

import { useEffect, useRef, useState } from "preact/hooks";
import { usa_comando } from "../comando";
import { apri_esterno, comandi, copia_testo } from "../ponte";
import type { InfoAggiornamento, VoceLog } from "../contratto";
import { RigaAllarme, RigaErrore } from "../errori";
import { per_numero } from "../testi";
import type { PropsImpostazioni } from "./proprieta";
import { BottoniLingua } from "./campi";
import { testo_log } from "./registro";

const COPIATO_MS = 1500;

export function SchermataImpostazioni(p: PropsImpostazioni) {
  const { t, lingua, cambiaLingua, installato, cartella, installata, indietro } = p;
  const [associazione, setAssociazione] = useState<boolean | null>(null);
  const [versione, setVersione] = useState("");
  const [aggiornamento, setAggiornamento] = useState<InfoAggiornamento | null>(null);
  const [cartellaInstallata, setCartellaInstallata] = useState("");
  const [voci, setVoci] = useState<VoceLog[] | null>(null);
  const [percorsoLog, setPercorsoLog] = useState("");
  const [copiato, setCopiato] = useState(false);
  // Shown while this visit lasts, even once the shell says installed.
  const [conInstalla] = useState(!installato);
  // The install has an error line of its own; the readings' failures show nothing.
  const installazione = usa_comando<"installa">();
  const letture = usa_comando<"associazione" | "versione" | "aggiornamento" | "log" | "percorso_log">();
  // The first reading of the association: the install waits for it.
  const lettura = useRef<Promise<boolean | null>>(Promise.resolve(null));

  useEffect(() => {
    const risposta = comandi.associazione_attiva();
    lettura.current = risposta.then(
      (a) => a === true,
      () => null,
    );
    void letture.esegui("associazione", () => risposta, (a) => setAssociazione(a === true));
    void letture.esegui("versione", () => comandi.versione(), (v) => setVersione(String(v)));
    void letture.esegui("aggiornamento", () => comandi.controlla_aggiornamenti(), setAggiornamento);
  }, []);

  // A failure leaves the state shown as it was.
  const cambia_associazione = () =>
    letture.esegui(
      "associazione",
      async () => {
        await (associazione ? comandi.disassocia_file() : comandi.associa_file());
        return comandi.associazione_attiva();
      },
      (a) => setAssociazione(a === true),
    );

  const installa = () =>
    installazione.esegui(
      "installa",
      async () => {
        // While the association is still being read nothing is shown for it:
        // the reading is waited for, and one that failed counts as off.
        const associa = associazione ?? (await lettura.current) ?? false;
        const dove = await comandi.installa_qui({ lingua, associa });
        // The shell learns of it even when this screen is gone by now.
        installata();
        return dove;
      },
      (dove) => setCartellaInstallata(String(dove)),
    );

  const carica_log = async () => {
    const r = await letture.esegui("log", () => comandi.leggi_log(), (elenco) =>
      setVoci(Array.isArray(elenco) ? elenco : []),
    );
    if (r.esito !== "fatto") return;
    void letture.esegui("percorso_log", () => comandi.percorso_log(), (p) => setPercorsoLog(String(p)));
  };

  // The "copied" mark goes back after a while, unless the screen went first.
  useEffect(() => {
    if (!copiato) return;
    const timer = setTimeout(() => setCopiato(false), COPIATO_MS);
    return () => clearTimeout(timer);
  }, [copiato]);

  const copia = async () => {
    if (!voci) return;
    try {
      await copia_testo(testo_log(voci));
    } catch {
      return;
    }
    setCopiato(true);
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
              <RigaErrore t={t} errore={installazione.errore} />
              <button
                type="button"
                class="secondario"
                disabled={installazione.in_corso("installa")}
                onClick={() => void installa()}
              >
                {t(installazione.in_corso("installa") ? "imp.installa.corso" : "imp.installa.azione")}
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
              <span>{t(per_numero(voci.length, "log.voci"), { n: voci.length })}</span>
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
              <div class="log-voci" tabIndex={0} role="region" aria-label={t("log.titolo")}>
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
