// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { useState } from "preact/hooks";

type Differita = { promessa: Promise<unknown>; risolvi: (v: unknown) => void; rifiuta: (e: unknown) => void };

const finto = vi.hoisted(() => ({
  lingua: "en-US",
  risposte: new Map<string, Differita>(),
  operazioni: [] as string[],
  guasti: new Set<string>(),
  /** When set, the window's size is read only once this settles. */
  lettura: null as Promise<unknown> | null,
}));

function differita(): Differita {
  let risolvi!: (v: unknown) => void;
  let rifiuta!: (e: unknown) => void;
  const promessa = new Promise((a, b) => {
    risolvi = a;
    rifiuta = b;
  });
  return { promessa, risolvi, rifiuta };
}

vi.mock("../../src/ponte", async () => {
  const { crea_comandi } = await import("../../src/contratto");
  const op = (nome: string, risultato?: unknown) => async () => {
    finto.operazioni.push(nome);
    if (finto.guasti.has(nome)) throw `${nome}_non_riuscita`;
    return risultato;
  };
  const invoca = (comando: string) => {
    let d = finto.risposte.get(comando);
    if (!d) finto.risposte.set(comando, (d = differita()));
    return d.promessa;
  };
  return {
    invoca,
    comandi: crea_comandi(invoca),
    ascolta: () => () => {},
    come_testo: (e: unknown) => String(e),
    imposta_lingua_finestra: () => {},
    lingua_preferita: () => finto.lingua,
    finestra: {
      dimensione_interna: async () => {
        if (finto.lettura) await finto.lettura;
        return op("dimensione_interna", { larghezza: 1200, altezza: 700 })();
      },
      imposta_dimensione: async (d: { larghezza: number; altezza: number }) =>
        op(`imposta ${d.larghezza}x${d.altezza}`)(),
      centra: op("centra"),
      mostra: op("mostra"),
    },
  };
});

// Stand-ins for the screens built elsewhere, showing what the shell hands them.
vi.mock("../../src/schermate/primo_avvio", () => ({
  ProceduraBenvenuto: (p: { cartella: string; fatto: () => void }) => (
    <main id="benvenuto">
      <span id="cartella">{p.cartella}</span>
      <button id="fatto" onClick={p.fatto} />
    </main>
  ),
}));
vi.mock("../../src/schermate/apri", () => ({
  SchermataApri: (p: { preset: string; vaiARipristino: (a: string) => void }) => (
    <main id="apri">
      <span id="preset">{p.preset}</span>
      <button id="ripristina" onClick={() => p.vaiARipristino("D:\\altro.age")} />
    </main>
  ),
}));
vi.mock("../../src/schermate/ripristina", () => ({
  SchermataImporta: (p: { preset: string; modo: string }) => (
    <main id="importa">
      <span id="preset">{p.preset}</span>
      <span id="modo">{p.modo}</span>
    </main>
  ),
}));
vi.mock("../../src/schermate/impostazioni", () => ({
  SchermataImpostazioni: (p: { installato: boolean; installata: () => void; cambiaLingua: (l: string) => void }) => (
    <main id="impostazioni">
      <span id="installato">{String(p.installato)}</span>
      <button id="installa" onClick={p.installata} />
      <button id="spagnolo" onClick={() => p.cambiaLingua("es")} />
    </main>
  ),
}));
vi.mock("../../src/schermate/esporta", () => ({
  SchermataEsporta: (p: { modo?: string }) => {
    const [n, setN] = useState(0);
    return (
      <main id="esporta">
        <span id="modo">{String(p.modo)}</span>
        <button id="conta" onClick={() => setN(n + 1)}>
          {n}
        </button>
      </main>
    );
  },
}));

import { Applicazione } from "../../src/app";

let radice: HTMLElement;

/** Lets every pending answer, redraw and effect run. */
async function scorri() {
  for (let giro = 0; giro < 5; giro++) {
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
  }
}

function rispondi(comando: string, valore: unknown) {
  let d = finto.risposte.get(comando);
  if (!d) finto.risposte.set(comando, (d = differita()));
  d.risolvi(valore);
}

function fallisci(comando: string, errore: string) {
  let d = finto.risposte.get(comando);
  if (!d) finto.risposte.set(comando, (d = differita()));
  d.rifiuta(errore);
}

async function clic(selettore: string) {
  const el = radice.querySelector(selettore) as HTMLElement | null;
  expect(el, selettore).not.toBeNull();
  await act(() => {
    el!.click();
  });
  await scorri();
}

function trova(testo: string): HTMLElement {
  const el = [...radice.querySelectorAll("button")].find((b) => b.textContent?.includes(testo));
  expect(el, testo).toBeDefined();
  return el as HTMLElement;
}

async function premi(testo: string) {
  const el = trova(testo);
  await act(() => {
    el.click();
  });
  await scorri();
}

const testo = (sel: string) => radice.querySelector(sel)?.textContent ?? null;

const STATO = { primo_avvio: false, installato: false, lingua: "en", cartella: "C:\\Programmi\\Parvex" };

async function avvia(stato: object | null, archivio = "") {
  await act(() => {
    render(<Applicazione />, radice);
  });
  if (stato) rispondi("stato_avvio", stato);
  else fallisci("stato_avvio", "errore");
  rispondi("archivio_da_aprire", archivio);
  await scorri();
}

beforeEach(() => {
  vi.useFakeTimers();
  finto.lingua = "en-US";
  finto.risposte.clear();
  finto.operazioni.length = 0;
  finto.guasti.clear();
  finto.lettura = null;
  radice = document.createElement("div");
  document.body.appendChild(radice);
});

afterEach(async () => {
  await act(() => {
    render(null, radice);
  });
  await scorri();
  radice.remove();
  vi.useRealTimers();
});

describe("start-up", () => {
  it("is drawn in the system language while hidden, then in the stored one, shown 60 ms after centring", async () => {
    finto.lingua = "it-IT";
    await act(() => {
      render(<Applicazione />, radice);
    });
    expect(testo(".marchio p")).toBe("Backup di workflow che capisce cosa serve davvero");
    expect(document.documentElement.lang).toBe("it");
    expect(radice.querySelector("main")).toBeNull();
    rispondi("stato_avvio", { ...STATO, lingua: "es" });
    rispondi("archivio_da_aprire", "");
    await scorri();
    expect(testo(".modo.evidenza .modo-nome")).toBe("ZN Inteligente IA");
    expect(document.documentElement.lang).toBe("es");
    expect(finto.operazioni).toEqual(["centra"]);
    vi.advanceTimersByTime(59);
    await scorri();
    expect(finto.operazioni).toEqual(["centra"]);
    vi.advanceTimersByTime(1);
    await scorri();
    expect(finto.operazioni).toEqual(["centra", "mostra"]);
  });

  it.each([["de"], [null], [""]])("a stored language %j leaves the system language", async (lingua) => {
    finto.lingua = "es-ES";
    await avvia({ ...STATO, lingua });
    expect(testo(".modo.evidenza .modo-nome")).toBe("ZN Inteligente IA");
  });

  it("a first run sizes the window to 460x545 before centring; a failed resize skips the centring", async () => {
    await avvia({ ...STATO, primo_avvio: true });
    vi.advanceTimersByTime(60);
    await scorri();
    expect(finto.operazioni).toEqual(["imposta 460x545", "centra", "mostra"]);
    expect(radice.querySelector("#benvenuto")).not.toBeNull();
    expect(testo("#cartella")).toBe("C:\\Programmi\\Parvex");
    expect(radice.querySelector(".app")!.className).toBe("app procedura-attiva");
    expect(radice.querySelector(".comandi-testata")).toBeNull();

    await act(() => {
      render(null, radice);
    });
    await scorri();
    finto.risposte.clear();
    finto.operazioni.length = 0;
    finto.guasti.add("imposta 460x545");
    await avvia({ ...STATO, primo_avvio: true });
    vi.advanceTimersByTime(60);
    await scorri();
    expect(finto.operazioni).toEqual(["imposta 460x545", "mostra"]);
  });

  it("a failing start-up state shows the window at once with the failure and no screen", async () => {
    await avvia(null);
    expect(finto.operazioni).toEqual(["mostra"]);
    expect(radice.querySelector("main .allarme")!.textContent).toBe("The start-up state could not be read:");
    expect(radice.querySelector("main .percorso")!.textContent).toBe("errore");
    await clic('[aria-label="Settings"]');
    expect(radice.querySelector('[aria-label="Back"]')).not.toBeNull();
    expect(radice.querySelector(".modo, h2")).toBeNull();
  });

  it("a failing archivio_da_aprire starts as if no archive was given", async () => {
    await act(() => {
      render(<Applicazione />, radice);
    });
    fallisci("archivio_da_aprire", "x");
    rispondi("stato_avvio", STATO);
    await scorri();
    expect(radice.querySelector(".modo.evidenza")).not.toBeNull();
  });
});

describe("the chooser", () => {
  it("follows the wizard after a first run", async () => {
    await avvia({ ...STATO, primo_avvio: true }, "C:\\a\\lavoro.age");
    expect(radice.querySelector("#benvenuto")).not.toBeNull();
    expect(radice.querySelector(".procedura")).toBeNull();
    await clic("#fatto");
    expect(testo(".procedura .percorso.forte")).toBe("lavoro.age");
    expect(radice.querySelector(".app")!.className).toBe("app procedura-attiva");
  });

  it("needs both answers, whichever comes first", async () => {
    await act(() => {
      render(<Applicazione />, radice);
    });
    rispondi("archivio_da_aprire", "C:\\a\\lavoro.age");
    await scorri();
    expect(radice.querySelector(".procedura")).toBeNull();
    rispondi("stato_avvio", STATO);
    await scorri();
    expect(radice.querySelector(".procedura")).not.toBeNull();
  });

  it("sets the preset for the chosen screen, which is never cleared; the window gets its size back", async () => {
    await avvia(STATO, "C:\\a\\lavoro.age");
    expect(finto.operazioni).toEqual(["centra", "dimensione_interna", "imposta 470x640", "centra"]);
    await premi("Open a backup");
    expect(radice.querySelector(".procedura")).toBeNull();
    expect(testo("#apri #preset")).toBe("C:\\a\\lavoro.age");
    expect(finto.operazioni.slice(4)).toEqual(["imposta 1200x700", "centra"]);
    await clic('[aria-label="Back"]');
    await premi("Restore a backup");
    expect(testo("#importa #preset")).toBe("C:\\a\\lavoro.age");
    expect(testo("#importa #modo")).toBe("ripristina");
    // the chooser does not come back in the same run
    await clic('[aria-label="Back"]');
    expect(radice.querySelector(".modo.evidenza")).not.toBeNull();
  });

  it("declined: home, preset empty, 1000x760 when the size could not be read", async () => {
    finto.guasti.add("dimensione_interna");
    await avvia(STATO, "/home/anna/lavoro.age");
    expect(finto.operazioni).toEqual(["centra", "dimensione_interna"]);
    await premi("Not now, just open Parvex");
    expect(radice.querySelector(".modo.evidenza")).not.toBeNull();
    expect(finto.operazioni.slice(2)).toEqual(["imposta 1000x760", "centra"]);
    await premi("Set up on a new PC");
    expect(testo("#importa #preset")).toBe("");
    expect(testo("#importa #modo")).toBe("impianta");
  });

  it("left before its entry has finished, the window still ends at the size read", async () => {
    const lettura = differita();
    finto.lettura = lettura.promessa;
    await avvia(STATO, "C:\\a\\lavoro.age");
    await premi("Open a backup");
    expect(finto.operazioni).toEqual(["centra"]);
    lettura.risolvi(null);
    await scorri();
    expect(finto.operazioni).toEqual(["centra", "dimensione_interna", "imposta 470x640", "centra", "imposta 1200x700", "centra"]);
  });
});

describe("screens", () => {
  it("the open screen's restore action presets the archive and opens the restore screen", async () => {
    await avvia(STATO);
    await premi("Open a backup");
    await clic("#ripristina");
    expect(testo("#importa #preset")).toBe("D:\\altro.age");
    expect(testo("#importa #modo")).toBe("ripristina");
  });

  it("each export mode is a screen of its own, built afresh each time", async () => {
    await avvia(STATO);
    await clic(".modo.evidenza");
    expect(testo("#esporta #modo")).toBe("undefined");
    await clic("#conta");
    expect(testo("#conta")).toBe("1");
    await clic('[aria-label="Back"]');
    await premi("ZN Full");
    expect(testo("#esporta #modo")).toBe("completo");
    expect(testo("#conta")).toBe("0");
  });

  it("settings: installata marks the start-up state, cambiaLingua changes every text", async () => {
    await avvia(STATO);
    await clic('[aria-label="Settings"]');
    expect(testo("#installato")).toBe("false");
    await clic("#installa");
    await clic('[aria-label="Back"]');
    await clic('[aria-label="Settings"]');
    expect(testo("#installato")).toBe("true");
    expect(document.documentElement.lang).toBe("en");
    await clic("#spagnolo");
    expect(radice.querySelector('[aria-label="Ajustes"]')).not.toBeNull();
    expect(document.documentElement.lang).toBe("es");
    expect(testo(".marchio p")).toBe("Copia de seguridad de workflows que entiende qué hace falta de verdad");
  });
});
