// The first-run wizard: the language, then portable use or an installation
// for the current user (with the ".age" association if wanted). At the end the
// window takes its normal size and the shell shows what comes next.

import { useState } from "preact/hooks";
import { come_testo, comandi, finestra } from "../ponte";
import { RigaErrore } from "../errori";
import { Interruttore } from "../interruttore";
import type { PropsBenvenuto } from "./proprieta";
import { BottoniLingua } from "./campi";

type Passo = "lingua" | "come" | "conferma" | "installo" | "finito";


/** What the bar shows before the installation is sent; it does not follow it. */
export const TAPPE_AVANZAMENTO = [15, 40, 65, 85] as const;
export const PAUSA_TAPPA_MS = 180;
export const PAUSA_FINE_MS = 350;

const DIMENSIONE_NORMALE = { larghezza: 1000, altezza: 760 };

const attendi = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));

export function ProceduraBenvenuto({ t, lingua, cambiaLingua, cartella, fatto }: PropsBenvenuto) {
  const [passo, setPasso] = useState<Passo>("lingua");
  const [associa, setAssocia] = useState(true);
  const [consenso, setConsenso] = useState(false);
  const [percento, setPercento] = useState(0);
  const [installata, setInstallata] = useState("");
  const [errore, setErrore] = useState("");

  const finisci = () => {
    // The wizard does not wait for the window; its failures are not shown.
    finestra
      .imposta_dimensione(DIMENSIONE_NORMALE)
      .then(() => finestra.centra())
      .catch(() => {});
    fatto();
  };

  const portabile = async () => {
    try {
      await comandi.scegli_portable({ lingua });
      finisci();
    } catch (e) {
      setErrore(come_testo(e));
    }
  };

  const installa = async () => {
    setPasso("installo");
    setErrore("");
    for (const p of TAPPE_AVANZAMENTO) {
      setPercento(p);
      await attendi(PAUSA_TAPPA_MS);
    }
    try {
      const dove = await comandi.installa_qui({ lingua, associa });
      setPercento(100);
      setInstallata(String(dove));
      await attendi(PAUSA_FINE_MS);
      setPasso("finito");
    } catch (e) {
      setErrore(come_testo(e));
      setPasso("conferma");
    }
  };

  let corpo;
  switch (passo) {
    case "lingua":
      corpo = (
        <>
          <h2>{t("benv.titolo")}</h2>
          <p class="nota">{t("benv.lingua.spiega")}</p>
          <BottoniLingua classe="lingue grandi" lingua={lingua} cambia={cambiaLingua} />
          <button type="button" class="primario" onClick={() => setPasso("come")}>
            {t("benv.avanti")}
          </button>
        </>
      );
      break;
    case "come":
      corpo = (
        <>
          <h2>{t("benv.come")}</h2>
          <div class="scelte">
            <button type="button" class="modo" onClick={() => void portabile()}>
              <span class="modo-nome">{t("benv.portable")}</span>
              <span class="modo-desc">{t("benv.portable.desc")}</span>
            </button>
            <button type="button" class="modo evidenza" onClick={() => setPasso("conferma")}>
              <span class="modo-nome">{t("benv.installa")}</span>
              <span class="modo-desc">{t("benv.installa.desc")}</span>
            </button>
          </div>
          <RigaErrore t={t} errore={errore} />
          <button type="button" class="secondario" onClick={() => setPasso("lingua")}>
            {t("azione.indietro")}
          </button>
        </>
      );
      break;
    case "conferma":
      corpo = (
        <>
          <h2>{t("benv.conferma")}</h2>
          <ul class="passi">
            <li>{t("benv.conferma.1", { cartella })}</li>
            <li>{t("benv.conferma.2")}</li>
            <li>{t("benv.conferma.3")}</li>
            <li>{t("benv.conferma.4")}</li>
          </ul>
          <Interruttore acceso={associa} cambia={setAssocia} titolo={t("benv.associa")} aiuto={t("benv.associa.dopo")} />
          <Interruttore acceso={consenso} cambia={setConsenso} titolo={t("benv.accetto")} />
          <RigaErrore t={t} errore={errore} />
          <div class="riga">
            <button type="button" class="primario" disabled={!consenso} onClick={() => void installa()}>
              {t("benv.installa.ora")}
            </button>
            <button type="button" class="secondario" onClick={() => setPasso("come")}>
              {t("azione.indietro")}
            </button>
          </div>
        </>
      );
      break;
    case "installo":
      corpo = (
        <>
          <h2>{t("benv.installo")}</h2>
          <div class="avanzamento">
            <div class="barra">
              <div class="barra-piena" style={{ width: `${percento}%` }} />
            </div>
            <div class="avanzamento-righe">
              <span>{percento}%</span>
            </div>
          </div>
          <p class="nota">{t("benv.installo.attendi")}</p>
        </>
      );
      break;
    case "finito":
      corpo = (
        <>
          <h2 class="ok">✓ {t("benv.installato")}</h2>
          <p class="nota">{t("benv.grazie")}</p>
          <p class="percorso">{installata}</p>
          <p class="nota">{t("benv.installato.spiega")}</p>
          <button type="button" class="primario" onClick={finisci}>
            {t("benv.apri")}
          </button>
        </>
      );
      break;
  }
  return <main class="procedura">{corpo}</main>;
}
