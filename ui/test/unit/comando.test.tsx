// @vitest-environment happy-dom
// The screens' running commands: which answers are taken, which are dropped,
// and what the job and the error line show meanwhile.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { usa_comando, type Esito, type Lavori } from "../../src/comando";

type Job = "a" | "b";

let radice: HTMLElement;
let lavori: Lavori<Job>;

function Prova() {
  lavori = usa_comando<Job>();
  return null;
}

/** A call the test answers by hand. */
function chiamata() {
  let ok!: (v: string) => void;
  let ko!: (e: unknown) => void;
  const promessa = new Promise<string>((a, b) => {
    ok = a;
    ko = b;
  });
  return { promessa, ok, ko };
}

/** Starts a call of the job; `presi` gets every answer that was taken. */
async function avvia(quale: Job, presi: string[]) {
  const c = chiamata();
  let esito!: Promise<Esito<string>>;
  await act(() => {
    esito = lavori.esegui(quale, () => c.promessa, (v) => presi.push(v));
  });
  return { ...c, esito };
}

beforeEach(async () => {
  radice = document.createElement("div");
  await act(() => render(<Prova />, radice));
});

afterEach(async () => {
  await act(() => render(null, radice));
});

describe("a screen's running commands", () => {
  it("takes the answer of the latest call only, and runs until that one has answered", async () => {
    const presi: string[] = [];
    const prima = await avvia("a", presi);
    const seconda = await avvia("a", presi);
    await act(async () => prima.ok("vecchia"));
    await expect(prima.esito).resolves.toEqual({ esito: "scartato" });
    expect(lavori.in_corso("a")).toBe(true);
    await act(async () => seconda.ok("nuova"));
    await expect(seconda.esito).resolves.toEqual({ esito: "fatto", valore: "nuova" });
    expect(presi).toEqual(["nuova"]);
    expect(lavori.stato("a")).toBe("fatto");
  });

  it.each([
    ["dimentica", false],
    ["superata", true],
  ] as const)("%s drops the answer and its failure; running until it comes: %s", async (come, corre) => {
    const presi: string[] = [];
    const c = await avvia("a", presi);
    await act(() => lavori[come]("a"));
    expect(lavori.in_corso("a")).toBe(corre);
    await act(async () => c.ko("archivio_non_apribile"));
    await expect(c.esito).resolves.toEqual({ esito: "scartato" });
    expect(lavori.stato("a")).toBe("fermo");
    expect(lavori.errore).toBe("");
  });

  it("one error line: a failure writes its text and its job, the next start of any job empties it", async () => {
    const c = await avvia("a", []);
    const altra = await avvia("b", []);
    await act(async () => c.ko("password_errata_o_archivio_corrotto: x"));
    expect([lavori.errore, lavori.da]).toEqual(["password_errata_o_archivio_corrotto: x", "a"]);
    expect(lavori.in_corso("b")).toBe(true);
    await avvia("b", []);
    expect([lavori.errore, lavori.da]).toEqual(["", "b"]);
    await act(async () => altra.ok("superata da una chiamata nuova"));
    expect(lavori.in_corso("b")).toBe(true);
  });

  it("an answer after the screen has gone is dropped", async () => {
    const presi: string[] = [];
    const c = await avvia("a", presi);
    await act(() => render(null, radice));
    await act(async () => c.ok("tardi"));
    await expect(c.esito).resolves.toEqual({ esito: "scartato" });
    expect(presi).toEqual([]);
  });
});
