// @vitest-environment happy-dom
// The parts of the restore, settings and start-up screens whose behaviour
// depends on the order in which answers and events come back: the bridge is
// replaced by one whose answers the test releases by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";

type Attesa = { comando: string; argomenti: Record<string, unknown>; ok: (v: unknown) => void; ko: (e: unknown) => void };

const ponte = vi.hoisted(() => {
  const chiamate: Attesa[] = [];
  const gestori = new Map<string, Set<(p: unknown) => void>>();
  return { chiamate, gestori };
});

vi.mock("../../src/ponte", async () => {
  const { crea_comandi } = await import("../../src/contratto");
  const invoca = (comando: string, argomenti: object = {}) =>
    new Promise((ok, ko) => ponte.chiamate.push({ comando, argomenti: argomenti as Record<string, unknown>, ok, ko }));
  return {
    invoca,
    comandi: crea_comandi(invoca),
    ascolta: (nome: string, g: (p: unknown) => void) => {
      if (!ponte.gestori.has(nome)) ponte.gestori.set(nome, new Set());
      ponte.gestori.get(nome)!.add(g);
      return () => ponte.gestori.get(nome)!.delete(g);
    },
    come_testo: (e: unknown) => String(e),
    imposta_lingua_finestra: () => {},
    finestra: {
      dimensione_interna: async () => ({ larghezza: 1000, altezza: 760 }),
      imposta_dimensione: async () => {},
      centra: async () => {},
      mostra: async () => {},
    },
    copia_testo: async () => {},
    apri_esterno: async () => {},
    scegli_file: async () => null,
    scegli_cartella: async () => null,
    lingua_preferita: () => "en-US",
  };
});

import { RigaProgramma } from "../../src/schermate/ripristina";
import { SchermataImpostazioni } from "../../src/schermate/impostazioni";
import { ProceduraBenvenuto } from "../../src/schermate/primo_avvio";
import { Applicazione } from "../../src/app";
import { traduttore } from "../../src/testi";

const t = traduttore("en");
let radice: HTMLElement;

beforeEach(() => {
  ponte.chiamate.length = 0;
  ponte.gestori.clear();
  radice = document.createElement("div");
  document.body.appendChild(radice);
});

afterEach(async () => {
  await act(async () => render(null, radice));
  radice.remove();
});

/** The pending call of that command (the first one not yet answered). */
function chiamata(comando: string): Attesa {
  const c = ponte.chiamate.find((x) => x.comando === comando);
  if (!c) throw new Error(`no call of ${comando}; calls: ${ponte.chiamate.map((x) => x.comando).join(", ")}`);
  ponte.chiamate.splice(ponte.chiamate.indexOf(c), 1);
  return c;
}

async function rispondi(comando: string, valore: unknown) {
  await act(async () => chiamata(comando).ok(valore));
}

async function rifiuta(comando: string, errore: string) {
  await act(async () => chiamata(comando).ko(errore));
}

async function emetti(nome: string, payload: unknown) {
  await act(async () => {
    for (const g of ponte.gestori.get(nome) ?? []) g(payload);
  });
}

async function premi(testo: string) {
  const b = [...radice.querySelectorAll("button")].find((x) => x.textContent === testo);
  if (!b) throw new Error(`no button "${testo}" in: ${radice.textContent}`);
  await act(async () => b.click());
}

function bottone(testo: string): HTMLButtonElement | undefined {
  return [...radice.querySelectorAll("button")].find((x) => x.textContent === testo);
}

describe("a program row", () => {
  async function riga(id = "OpenJS.NodeJS") {
    await act(async () => render(<RigaProgramma id={id} t={t} />, radice));
  }

  it("before the command is known: the identifier and a disabled button", async () => {
    await riga();
    expect(radice.querySelector(".percorso.forte")!.textContent).toBe("OpenJS.NodeJS");
    expect(bottone("Install")!.disabled).toBe(true);
  });

  it("already present reads so; installed from the row reads Installed", async () => {
    await riga();
    await rispondi("comando_installazione", "winget install --id OpenJS.NodeJS");
    await rispondi("programma_installato", true);
    expect(radice.querySelector(".esito-ok")!.textContent).toBe("✓ Already on this PC");

    await act(async () => render(null, radice));
    ponte.chiamate.length = 0;
    await riga();
    await rispondi("comando_installazione", "winget install --id OpenJS.NodeJS");
    await rispondi("programma_installato", false);
    await premi("Install");
    await rispondi("installa_programma", null);
    expect(radice.querySelector(".attesa")!.textContent).toBe("Installing in a separate window…");
    await emetti("installazione-esito", { id: "Altro.Programma", installato: true, codice: 0 });
    expect(radice.querySelector(".attesa")).not.toBeNull();
    await emetti("installazione-esito", { id: "OpenJS.NodeJS", installato: true, codice: 0 });
    expect(radice.querySelector(".esito-ok")!.textContent).toBe("✓ Installed");
  });

  it("an install that did not take offers Try again", async () => {
    await riga();
    await rispondi("comando_installazione", "winget install --id OpenJS.NodeJS");
    await rispondi("programma_installato", false);
    await premi("Install");
    await rispondi("installa_programma", null);
    await emetti("installazione-esito", { id: "OpenJS.NodeJS", installato: false, codice: 1 });
    expect(radice.querySelector(".allarme")!.textContent).toContain("✗ Not installed.");
    expect(bottone("Try again")!.disabled).toBe(false);
  });

  it("a launch that fails for another reason shows the error and stays usable", async () => {
    await riga();
    await rispondi("comando_installazione", "winget install --id OpenJS.NodeJS");
    await rispondi("programma_installato", false);
    await premi("Install");
    await rifiuta("installa_programma", "powershell_non_avviabile: accesso negato");
    expect(radice.querySelector(".attesa")).toBeNull();
    expect(radice.querySelector(".allarme")!.textContent).toBe(`✗ Not installed: ${t("errore.powershell_non_avviabile")}`);
    await premi("Try again");
    expect(radice.querySelector(".allarme")).toBeNull();
    await rispondi("installa_programma", null);
    expect(radice.querySelector(".attesa")).not.toBeNull();
  });

  it("a refused identifier shows the refusal in place of the status and the button", async () => {
    await riga("senza-punto");
    await rifiuta("comando_installazione", "programma_non_valido");
    await rispondi("programma_installato", false);
    expect(radice.querySelector(".percorso.forte")!.textContent).toBe("senza-punto");
    expect(radice.querySelector(".allarme")!.textContent).toBe(t("installa.rifiutato"));
    expect(radice.querySelectorAll("button").length).toBe(0);
  });
});

describe("the settings' install", () => {
  async function impostazioni() {
    await act(async () =>
      render(
        <SchermataImpostazioni
          t={t}
          lingua="it"
          cambiaLingua={() => {}}
          installato={false}
          cartella="C:\\Users\\anna\\AppData\\Local\\Programs\\Parvex ZN"
          installata={() => {}}
          indietro={() => {}}
        />,
        radice,
      ),
    );
  }

  it.each([
    [true, true],
    [false, false],
  ])("pressed while the association is being read waits for it (on: %s)", async (attiva, associa) => {
    await impostazioni();
    await premi("Install");
    expect(ponte.chiamate.some((c) => c.comando === "installa_qui")).toBe(false);
    await rispondi("associazione_attiva", attiva);
    const c = chiamata("installa_qui");
    expect(c.argomenti).toEqual({ lingua: "it", associa });
  });

  it("a reading that failed counts as off", async () => {
    await impostazioni();
    await premi("Install");
    await rifiuta("associazione_attiva", "boh");
    expect(chiamata("installa_qui").argomenti).toEqual({ lingua: "it", associa: false });
    expect(bottone("Associate .age files")!.disabled).toBe(true);
  });
});

describe("start-up", () => {
  it("a start-up state that cannot be read is shown, and asking again goes on", async () => {
    await act(async () => render(<Applicazione />, radice));
    await rispondi("archivio_da_aprire", "");
    await rifiuta("stato_avvio", "ponte_http_500");
    expect(radice.querySelector("main .allarme")!.textContent).toBe(t("avvio.errore"));
    expect(radice.querySelector("main .percorso")!.textContent).toBe("ponte_http_500");
    await premi(t("avvio.riprova"));
    await rispondi("stato_avvio", { primo_avvio: false, installato: true, lingua: "en", cartella: "C:\\x" });
    expect(radice.querySelector(".modo.evidenza")).not.toBeNull();
    expect(radice.querySelector("main .allarme")).toBeNull();
  });
});

describe("the wizard", () => {
  async function procedura(fatto = () => {}) {
    await act(async () =>
      render(<ProceduraBenvenuto t={t} lingua="es" cambiaLingua={() => {}} cartella="C:\\P" fatto={fatto} />, radice),
    );
    await premi(t("benv.avanti"));
  }

  it("a portable choice that fails stays on the choice with the error in the user's words", async () => {
    const fatto = vi.fn();
    await procedura(fatto);
    await act(async () => {
      [...radice.querySelectorAll<HTMLElement>(".scelte .modo")][0].click();
    });
    await rifiuta("scegli_portable", "registro_non_scrivibile: accesso negato");
    expect(radice.querySelector(".allarme")!.textContent).toBe(t("errore.registro_non_scrivibile"));
    expect(fatto).not.toHaveBeenCalled();
  });

  it("the bar shows its four values before the install is sent; a failure returns to the confirmation", async () => {
    vi.useFakeTimers();
    try {
      await procedura();
      await act(async () => {
      [...radice.querySelectorAll<HTMLElement>(".scelte .modo")][1].click();
    });
      const caselle = () => [...radice.querySelectorAll<HTMLInputElement>(".flag input")];
      await act(async () => caselle()[0].click());
      await act(async () => caselle()[1].click());
      await premi(t("benv.installa.ora"));
      const visti: string[] = [];
      for (let i = 0; i < 4; i++) {
        visti.push(radice.querySelector(".avanzamento-righe")!.textContent!);
        expect(ponte.chiamate.some((c) => c.comando === "installa_qui")).toBe(false);
        await act(async () => {
          vi.advanceTimersByTime(180);
        });
      }
      expect(visti).toEqual(["15%", "40%", "65%", "85%"]);
      const c = chiamata("installa_qui");
      expect(c.argomenti).toEqual({ lingua: "es", associa: false });
      await act(async () => c.ko("copia_fallita: disco pieno"));
      expect(radice.querySelector(".allarme")!.textContent).toBe(t("errore.copia_fallita"));
      expect(caselle().map((x) => x.checked)).toEqual([false, true]);
    } finally {
      vi.useRealTimers();
    }
  });
});
