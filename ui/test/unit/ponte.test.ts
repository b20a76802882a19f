// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SOGLIA_A_PEZZI } from "../../src/json_a_pezzi";

type Modulo = typeof import("../../src/ponte");

async function carica(): Promise<Modulo> {
  vi.resetModules();
  return import("../../src/ponte");
}

// Every answer is a body whose pieces all wait in the stream already.
function risponde_a_pezzi(pezzi: string[]) {
  vi.stubGlobal("fetch", async () => {
    const codifica = new TextEncoder();
    const corpo = new ReadableStream<Uint8Array>({
      start(c) {
        for (const p of pezzi) c.enqueue(codifica.encode(p));
        c.close();
      },
    });
    return new Response(corpo, { status: 200 });
  });
}

// Counts the page's turns from now on (up to 1000): how often a timer got to
// run while something else was under way.
function conta_turni(): () => number {
  let turni = 0;
  const conta = () => {
    turni += 1;
    if (turni < 1000) setTimeout(conta, 0);
  };
  setTimeout(conta, 0);
  return () => turni;
}

class FintaSorgente {
  static ultima: FintaSorgente | null = null;
  ascoltatori = new Map<string, ((e: { data: string }) => void)[]>();
  constructor(public url: string) {
    FintaSorgente.ultima = this;
  }
  addEventListener(nome: string, f: (e: { data: string }) => void) {
    this.ascoltatori.set(nome, [...(this.ascoltatori.get(nome) ?? []), f]);
  }
  invia(nome: string, data: string) {
    for (const f of this.ascoltatori.get(nome) ?? []) f({ data });
  }
}

beforeEach(() => {
  delete window.webkit;
  delete window.__parvexProva;
  delete window.__parvexEvento;
  window.history.replaceState(null, "", "/?gettone=abc123");
  vi.stubGlobal("EventSource", FintaSorgente);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("HTTP transport", () => {
  it("posts the command with the token and answers its value or its exact error text", async () => {
    const chiamate: { url: string; init: RequestInit }[] = [];
    const risposte = [{ ok: { primo_avvio: true } }, { errore: "archivio_non_apribile: <x> \\ $1" }];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      chiamate.push({ url, init });
      return new Response(JSON.stringify(risposte.shift()), { status: 200 });
    });
    const p = await carica();
    await expect(p.invoca("stato_avvio")).resolves.toEqual({ primo_avvio: true });
    await expect(p.invoca("ispeziona_archivio", { archivio: "a", password: "pw" })).rejects.toBe(
      "archivio_non_apribile: <x> \\ $1",
    );
    expect(chiamate[0].url).toBe("/ponte/invoca");
    expect((chiamate[0].init.headers as Record<string, string>)["X-Gettone"]).toBe("abc123");
    expect(JSON.parse(String(chiamate[1].init.body))).toEqual({
      comando: "ispeziona_archivio",
      argomenti: { archivio: "a", password: "pw" },
    });
    expect(FintaSorgente.ultima!.url).toBe("/ponte/eventi?gettone=abc123");
  });

  it("reads a long body in turns: the page runs between its pieces, also when they have all arrived", async () => {
    // Every piece already waits in the stream, so each read is answered at
    // once; the clock moves 5 ms a look, past the length of one turn. Long
    // enough to take many steps of decoding.
    const valore = Array.from({ length: 40_000 }, (_, i) => `voce ${i}`);
    const testo = JSON.stringify({ ok: valore });
    const pezzi = testo.match(/[\s\S]{1,64}/g)!;
    let adesso = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (adesso += 5));
    risponde_a_pezzi(pezzi);
    const p = await carica();
    const turni = conta_turni();
    await expect(p.invoca("ispeziona_archivio", { archivio: "a", password: "" })).resolves.toEqual(valore);
    expect(turni()).toBeGreaterThan(10);
    vi.restoreAllMocks();
  });

  it("decodes a long body that arrives in one piece a slice at a time, the page running in between", async () => {
    // Under the length from which the answer itself is read in pieces, so
    // the turns counted are the decoding's.
    const valore = Array.from({ length: 9000 }, (_, i) => `voce ${i} `.padEnd(90, "x"));
    const testo = JSON.stringify({ ok: valore });
    expect(testo.length).toBeGreaterThan(800_000);
    expect(testo.length).toBeLessThan(SOGLIA_A_PEZZI);
    let adesso = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (adesso += 5));
    risponde_a_pezzi([testo]);
    const p = await carica();
    const turni = conta_turni();
    await expect(p.invoca("ispeziona_archivio", { archivio: "a", password: "" })).resolves.toEqual(valore);
    expect(turni()).toBeGreaterThan(4);
    vi.restoreAllMocks();
  });

  it("a refused request rejects with a text", async () => {
    vi.stubGlobal("fetch", async () => new Response("", { status: 403 }));
    const p = await carica();
    await expect(p.invoca("versione")).rejects.toBe("ponte_http_403");
  });

  it("answers the window operations itself, through the test hook", async () => {
    window.__parvexProva = { risposte_dialogo: ["C:\\a.age"], guasti: ["centra"] };
    const p = await carica();
    await expect(p.finestra.dimensione_interna()).resolves.toEqual({ larghezza: window.innerWidth, altezza: window.innerHeight });
    await p.finestra.imposta_dimensione({ larghezza: 470, altezza: 640 });
    await expect(p.finestra.centra()).rejects.toBe("centra_non_riuscita");
    await expect(p.scegli_file("Archive", [{ nome: "age", estensioni: ["age"] }])).resolves.toBe("C:\\a.age");
    await expect(p.scegli_cartella("Where")).resolves.toBeNull();
    await p.apri_esterno("https://example.org/");
    await p.copia_testo("riga");
    const prova = window.__parvexProva!;
    expect(prova.operazioni!.map((o) => o.operazione)).toEqual([
      "dimensione_interna",
      "imposta_dimensione",
      "centra",
      "apri_file",
      "scegli_cartella",
      "apri_esterno",
      "copia_testo",
    ]);
    expect(prova.operazioni![1]).toEqual({ operazione: "imposta_dimensione", larghezza: 470, altezza: 640 });
    expect(prova.dialoghi).toEqual([
      { operazione: "apri_file", titolo: "Archive", filtri: [{ nome: "age", estensioni: ["age"] }], lingua: "" },
      { operazione: "scegli_cartella", titolo: "Where", lingua: "" },
    ]);
    expect(prova.aperti).toEqual(["https://example.org/"]);
    expect(prova.copiati).toEqual(["riga"]);
  });

  it("delivers named events to their listeners until they stop, and records them", async () => {
    const p = await carica();
    const visti: unknown[] = [];
    const smetti = p.ascolta("export-avanzamento", (x) => visti.push(x));
    FintaSorgente.ultima!.invia("export-avanzamento", '{"fase":"analisi","file":3}');
    smetti();
    FintaSorgente.ultima!.invia("export-avanzamento", '{"fase":"analisi","file":4}');
    expect(visti).toEqual([{ fase: "analisi", file: 3 }]);
    expect(window.__parvexProva!.eventi!.length).toBe(2);
  });
});

describe("the Windows program's HTTP transport (no token in the address)", () => {
  beforeEach(() => {
    window.history.replaceState(null, "", "/");
  });

  it("holds nothing of what passes: no hook, every event only handed to its listeners", async () => {
    const chiamate: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      chiamate.push({ url, init });
      return new Response(JSON.stringify({ ok: null }), { status: 200 });
    });
    const p = await carica();
    const visti: unknown[] = [];
    p.ascolta("export-avanzamento", (x) => visti.push(x));
    for (let i = 0; i < 90; i++) FintaSorgente.ultima!.invia("export-avanzamento", `{"file":${i}}`);
    await p.finestra.mostra();
    await p.copia_testo("riga");
    expect(visti.length).toBe(90);
    expect(window.__parvexProva).toBeUndefined();
    expect(FintaSorgente.ultima!.url).toBe("/ponte/eventi?gettone=");
    expect(chiamate.map((c) => [c.url, JSON.parse(String(c.init.body))])).toEqual([
      ["/ponte/finestra", { operazione: "copia_testo", testo: "riga" }],
    ]);
  });

  it("with a hook a test put in place, records the window operations and the stream's opening, never an event", async () => {
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ ok: "C:\\a.age" }), { status: 200 }));
    window.__parvexProva = { registra: ["export-avanzamento"], guasti: ["mostra"] };
    const p = await carica();
    p.ascolta("export-avanzamento", () => {});
    FintaSorgente.ultima!.invia("open", "");
    FintaSorgente.ultima!.invia("export-avanzamento", '{"file":1}');
    await expect(p.finestra.mostra()).rejects.toBe("mostra_non_riuscita");
    await expect(p.scegli_file("Archive")).resolves.toBe("C:\\a.age");
    const prova = window.__parvexProva!;
    expect(prova.eventi_aperti).toBe(true);
    expect(prova.operazioni!.map((o) => o.operazione)).toEqual(["mostra", "apri_file"]);
    expect(prova.eventi).toBeUndefined();
    expect(prova.dialoghi).toBeUndefined();
  });
});

describe("window transport", () => {
  function finestra_finta(risposte: Record<string, unknown>) {
    const messaggi: { a: string; m: Record<string, unknown> }[] = [];
    window.webkit = {
      messageHandlers: {
        parvex: {
          postMessage: async (m: unknown) => {
            messaggi.push({ a: "parvex", m: m as Record<string, unknown> });
            return risposte[(m as { comando: string }).comando];
          },
        },
        finestra: {
          postMessage: async (m: unknown) => {
            messaggi.push({ a: "finestra", m: m as Record<string, unknown> });
            return risposte[(m as { operazione: string }).operazione];
          },
        },
      },
    };
    return messaggi;
  }

  it("carries commands and window operations on their two handlers", async () => {
    const messaggi = finestra_finta({
      versione: { ok: "1.1.1" },
      esporta: { errore: "password_obbligatoria" },
      dimensione_interna: { ok: { larghezza: 1000, altezza: 760 } },
      apri_file: { ok: null },
      scegli_cartella: '{"ok":"/home/anna"}',
    });
    const fetch_ = vi.fn();
    vi.stubGlobal("fetch", fetch_);
    const p = await carica();
    await expect(p.invoca("versione")).resolves.toBe("1.1.1");
    // a call the back end refuses: only its reply matters here
    await expect(p.invoca("esporta", { radici: [] } as never)).rejects.toBe("password_obbligatoria");
    await expect(p.finestra.dimensione_interna()).resolves.toEqual({ larghezza: 1000, altezza: 760 });
    await expect(p.scegli_file("t", [])).resolves.toBeNull();
    // The dialogs carry the interface language, for their buttons.
    p.imposta_lingua_finestra("es");
    await expect(p.scegli_cartella("t")).resolves.toBe("/home/anna");
    expect(messaggi[0]).toEqual({ a: "parvex", m: { comando: "versione", argomenti: {} } });
    expect(messaggi[2]).toEqual({ a: "finestra", m: { operazione: "dimensione_interna" } });
    expect(messaggi[3]).toEqual({ a: "finestra", m: { operazione: "apri_file", titolo: "t", filtri: [], lingua: "" } });
    expect(messaggi[4]).toEqual({ a: "finestra", m: { operazione: "scegli_cartella", titolo: "t", lingua: "es" } });
    expect(fetch_).not.toHaveBeenCalled();
    expect(window.__parvexProva).toBeUndefined();
  });

  it("takes events from the window, as values or as JSON text", async () => {
    finestra_finta({});
    const p = await carica();
    const visti: unknown[] = [];
    p.ascolta("dipendenza-esito", (x) => visti.push(x));
    window.__parvexEvento!("dipendenza-esito", { genere: "npm", cartella: "C:\\p", soddisfatto: true, codice: 0 });
    window.__parvexEvento!("dipendenza-esito", '{"genere":"cargo"}');
    window.__parvexEvento!("installazione-esito", { id: "Git.Git" });
    expect(visti).toEqual([{ genere: "npm", cartella: "C:\\p", soddisfatto: true, codice: 0 }, { genere: "cargo" }]);
  });

  it("a listener that throws does not keep the others from the event", async () => {
    finestra_finta({});
    const p = await carica();
    const visti: string[] = [];
    const errore = vi.spyOn(console, "error").mockImplementation(() => {});
    p.ascolta("export-avanzamento", () => {
      throw new Error("x");
    });
    p.ascolta("export-avanzamento", () => visti.push("secondo"));
    window.__parvexEvento!("export-avanzamento", {});
    expect(visti).toEqual(["secondo"]);
    errore.mockRestore();
  });
});
