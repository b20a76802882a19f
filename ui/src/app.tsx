// The page's root: start-up, the header, and the one thing under it (the
// first-run wizard, the archive chooser, or the screen of the current id).

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { RegioneAnnunci } from "./annunci";
import { come_testo, comandi, finestra, imposta_lingua_finestra } from "./ponte";
import type { StatoAvvio } from "./contratto";
import { EMBLEMA } from "./emblema";
import { IconaIndietro, IconaIngranaggio } from "./icone";
import { e_lingua, lingua_sistema, traduttore, type Lingua, type Traduttore } from "./testi";
import type { IdSchermata, SceltaId } from "./schermate/proprieta";
import { SchermataHome } from "./schermate/home";
import { SceltaArchivio } from "./schermate/scelta_archivio";
import { SchermataEsporta } from "./schermate/esporta";
import { SchermataSpecchio } from "./schermate/specchio";
import { SchermataApri } from "./schermate/apri";
import { SchermataImporta } from "./schermate/ripristina";
import { SchermataImpostazioni } from "./schermate/impostazioni";
import { ProceduraBenvenuto } from "./schermate/primo_avvio";

/** The window's size on a first run, before it is shown. */
const DIMENSIONE_PRIMO_AVVIO = { larghezza: 460, altezza: 545 };

/** How long after the start-up state the window is shown. */
const ATTESA_MOSTRA_MS = 60;

/** Sizes and centres the window for the start-up state, then shows it. */
async function prepara_finestra(stato: StatoAvvio): Promise<void> {
  try {
    if (stato.primo_avvio) await finestra.imposta_dimensione(DIMENSIONE_PRIMO_AVVIO);
    await finestra.centra();
  } catch {
    // a window that cannot be sized or centred is shown as it is
  }
  setTimeout(() => {
    finestra.mostra().catch(() => {});
  }, ATTESA_MOSTRA_MS);
}

type PropsTestata = {
  t: Traduttore;
  compatta: boolean;
  schermata: IdSchermata;
  vai: (id: IdSchermata) => void;
};

function Testata({ t, compatta, schermata, vai }: PropsTestata) {
  return (
    <header class="testata">
      <div class="marchio">
        <div class="logo" dangerouslySetInnerHTML={{ __html: EMBLEMA }} />
        <div>
          <h1>{t("app.nome")}</h1>
          <p>{t("app.motto")}</p>
        </div>
      </div>
      {compatta ? null : (
        <div class="comandi-testata">
          {schermata !== "home" ? (
            <button
              type="button"
              class="ingranaggio"
              title={t("azione.indietro")}
              aria-label={t("azione.indietro")}
              onClick={() => vai("home")}
            >
              <IconaIndietro />
            </button>
          ) : null}
          <button
            type="button"
            class="ingranaggio"
            title={t("imp.titolo")}
            aria-label={t("imp.titolo")}
            onClick={() => vai("impostazioni")}
          >
            <IconaIngranaggio />
          </button>
        </div>
      )}
    </header>
  );
}

export function Applicazione() {
  const [lingua, setLingua] = useState<Lingua>(lingua_sistema);
  const [schermata, setSchermata] = useState<IdSchermata>("home");
  const [preset, setPreset] = useState("");
  const [daAprire, setDaAprire] = useState("");
  const [stato, setStato] = useState<StatoAvvio | null>(null);
  const [erroreAvvio, setErroreAvvio] = useState("");

  const leggi_stato = () => {
    comandi.stato_avvio().then(
      (s) => {
        setErroreAvvio("");
        setStato(s);
        if (e_lingua(s.lingua)) setLingua(s.lingua);
        void prepara_finestra(s);
      },
      (e) => {
        finestra.mostra().catch(() => {});
        // Without the start-up state no screen can be drawn: the failure is
        // shown with a way to ask again, never an empty window.
        setErroreAvvio(come_testo(e) || "?");
      },
    );
  };

  useEffect(() => {
    leggi_stato();
    comandi.archivio_da_aprire().then(
      (a) => {
        if (typeof a === "string" && a !== "") setDaAprire(a);
      },
      () => {},
    );
  }, []);

  const t = useMemo(() => traduttore(lingua), [lingua]);
  // The window's file dialogs label their buttons in the interface language,
  // and the document is in it for the screen reader and the spelling.
  imposta_lingua_finestra(lingua);
  useEffect(() => {
    document.documentElement.lang = lingua;
  }, [lingua]);
  const sceltaMostrata = daAprire !== "" && stato !== null && !stato.primo_avvio;
  const compatta = (stato !== null && stato.primo_avvio) || sceltaMostrata;
  const indietro = () => setSchermata("home");

  // A new screen takes the focus on its heading (the home screen on the
  // program's name), so the keyboard and the screen reader start from its
  // top instead of the page's body, where the control just pressed left them.
  const prima_schermata = useRef(true);
  useLayoutEffect(() => {
    if (prima_schermata.current) {
      prima_schermata.current = false;
      return;
    }
    const titolo = document.querySelector<HTMLElement>("main h2") ?? document.querySelector<HTMLElement>(".testata h1");
    if (!titolo) return;
    if (!titolo.hasAttribute("tabindex")) titolo.tabIndex = -1;
    titolo.focus();
  }, [schermata]);

  // A screen is built afresh each time its id becomes the current one: the id
  // is its key, so the four export modes are four screens.
  let contenuto = null;
  if (stato !== null && stato.primo_avvio) {
    contenuto = (
      <ProceduraBenvenuto
        t={t}
        lingua={lingua}
        cambiaLingua={setLingua}
        cartella={stato.cartella}
        fatto={() => setStato((s) => (s ? { ...s, primo_avvio: false } : s))}
      />
    );
  } else if (sceltaMostrata) {
    contenuto = (
      <SceltaArchivio
        t={t}
        file={daAprire}
        scegli={(id: SceltaId) => {
          setPreset(daAprire);
          setSchermata(id);
          setDaAprire("");
        }}
        annulla={() => {
          setSchermata("home");
          setDaAprire("");
        }}
      />
    );
  } else if (stato === null && erroreAvvio !== "") {
    contenuto = (
      <main class="procedura">
        <p class="allarme">{t("avvio.errore")}</p>
        <p class="percorso">{erroreAvvio}</p>
        <button type="button" class="primario" onClick={leggi_stato}>
          {t("avvio.riprova")}
        </button>
      </main>
    );
  } else if (stato !== null) {
    contenuto = schermata_di(schermata, {
      t,
      lingua,
      preset,
      stato,
      vai: setSchermata,
      indietro,
      vaiARipristino: (archivio: string) => {
        setPreset(archivio);
        setSchermata("importa");
      },
      cambiaLingua: setLingua,
      installata: () => setStato((s) => (s ? { ...s, installato: true } : s)),
    });
  }

  return (
    <div class={compatta ? "app procedura-attiva" : "app"}>
      <Testata t={t} compatta={compatta} schermata={schermata} vai={setSchermata} />
      {contenuto}
      <RegioneAnnunci />
    </div>
  );
}

type Condiviso = {
  t: Traduttore;
  lingua: Lingua;
  preset: string;
  stato: StatoAvvio;
  vai: (id: IdSchermata) => void;
  indietro: () => void;
  vaiARipristino: (archivio: string) => void;
  cambiaLingua: (lingua: Lingua) => void;
  installata: () => void;
};

function schermata_di(id: IdSchermata, c: Condiviso) {
  const { t, lingua, indietro } = c;
  switch (id) {
    case "home":
      return <SchermataHome key={id} t={t} vai={c.vai} />;
    case "intelligente":
      return <SchermataEsporta key={id} t={t} lingua={lingua} indietro={indietro} />;
    case "completo":
    case "differenziale":
    case "incrementale":
      return <SchermataEsporta key={id} t={t} lingua={lingua} modo={id} indietro={indietro} />;
    case "specchio":
      return <SchermataSpecchio key={id} t={t} lingua={lingua} indietro={indietro} />;
    case "apri":
      return (
        <SchermataApri
          key={id}
          t={t}
          lingua={lingua}
          preset={c.preset}
          indietro={indietro}
          vaiARipristino={c.vaiARipristino}
        />
      );
    case "importa":
      return <SchermataImporta key={id} t={t} lingua={lingua} preset={c.preset} modo="ripristina" indietro={indietro} />;
    case "impianta":
      return <SchermataImporta key={id} t={t} lingua={lingua} preset={c.preset} modo="impianta" indietro={indietro} />;
    case "impostazioni":
      return (
        <SchermataImpostazioni
          key={id}
          t={t}
          lingua={lingua}
          cambiaLingua={c.cambiaLingua}
          installato={c.stato.installato}
          cartella={c.stato.cartella}
          installata={c.installata}
          indietro={indietro}
        />
      );
  }
}
