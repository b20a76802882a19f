import { describe, expect, it } from "vitest";
import { leggi_json } from "../../src/json_a_pezzi";

/** Read in pieces whatever its length: a clock that moves 1 ms at each look, a pause that counts. */
async function a_pezzi(testo: string | string[]): Promise<{ valore: unknown; pause: number }> {
  let t = 0;
  let pause = 0;
  const valore = await leggi_json(testo, { soglia: 0, ora: () => (t += 1), pausa: async () => void ++pause });
  return { valore, pause };
}

/** A random JSON value: every kind, nested, strings with escapes, surrogates and markup. */
function casuale(seme: number, profondita = 0): unknown {
  let s = seme;
  const r = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
  const valore = (d: number): unknown => {
    const k = Math.floor(r() * (d > 4 ? 6 : 8));
    switch (k) {
      case 0: return null;
      case 1: return r() < 0.5;
      case 2: return Math.floor(r() * 2e9) - 1e9;
      case 3: return (r() - 0.5) * 1e-7;
      case 4: return ["", "C:\\dev\\app", 'a "b"\n\tc', "è ü ✓ 😀", "<b>x</b>", "\u0001\u001f", "\\"][Math.floor(r() * 7)];
      case 5: return "x".repeat(Math.floor(r() * 40));
      case 6: return Array.from({ length: Math.floor(r() * 5) }, () => valore(d + 1));
      default: {
        const o: Record<string, unknown> = {};
        for (let i = Math.floor(r() * 5); i > 0; --i) o[["a", "b c", "é", "__proto__x", "k\"q", ""][Math.floor(r() * 6)] + i] = valore(d + 1);
        return o;
      }
    }
  };
  return valore(profondita);
}

describe("leggi_json", () => {
  it("reads what JSON.parse reads, value for value", async () => {
    for (let seme = 1; seme <= 300; ++seme) {
      const testo = JSON.stringify(casuale(seme), null, seme % 3 === 0 ? 2 : undefined);
      const { valore } = await a_pezzi(testo);
      expect(valore, testo).toEqual(JSON.parse(testo));
    }
  });

  it.each([
    ["-0"],
    ["1e400"],
    ['"\\u00e8\\ud83d\\ude00\\/"'],
    ['{"__proto__":{"x":1},"y":[]}'],
    ["[[[[]]],{},{\"a\":{}}]"],
    ['{"a":1,"a":2}'],
  ])("reads %s as JSON.parse does", async (testo) => {
    const { valore } = await a_pezzi(testo);
    expect(valore).toEqual(JSON.parse(testo));
    if (testo.startsWith('{"__proto__"')) {
      expect(Object.getPrototypeOf(valore)).toBe(Object.prototype);
      expect(Object.keys(valore as object)).toEqual(["__proto__", "y"]);
    }
  });

  it.each([
    [""],
    ["{"],
    ["[1,]"],
    ['{"a" 1}'],
    ['{"a":1,}'],
    ["[1 2]"],
    ["01"],
    ["+1"],
    ["tru"],
    ["truex"],
    ['"aperta'],
    ['"a\\"'],
    ['"\u0001"'],
    ['"\\x"'],
    ["{} {}"],
    ["[}"],
    ["{]"],
    ["nul"],
  ])("refuses %j as JSON.parse does", async (testo) => {
    expect(() => JSON.parse(testo)).toThrow(SyntaxError);
    await expect(a_pezzi(testo)).rejects.toThrow(SyntaxError);
  });

  it("reads a text given as its pieces, wherever they are cut", async () => {
    for (let seme = 1; seme <= 60; ++seme) {
      const testo = JSON.stringify(casuale(seme), null, seme % 3 === 0 ? 2 : undefined);
      const atteso = JSON.parse(testo);
      // In two at every place, and in pieces of one to three characters.
      for (let taglio = 0; taglio <= testo.length; ++taglio) {
        const { valore } = await a_pezzi([testo.slice(0, taglio), testo.slice(taglio)]);
        expect(valore, `${testo} cut at ${taglio}`).toEqual(atteso);
      }
      const minuti = testo.match(new RegExp(`[\\s\\S]{1,${1 + (seme % 3)}}`, "g")) ?? [];
      expect((await a_pezzi(minuti)).valore, testo).toEqual(atteso);
    }
  });

  it.each([
    [["[1.", "5,2e", "+3,-", "7]"]],
    [['{"a\\', '"b":tr', "ue,", '"c":nu', "ll,", '"d":f', "alse}"]],
    [["[12", "34", "", "56]"]],
    [['["\\', '\\"]']],
    [["", "[", "]", ""]],
  ])("reads the pieces %j as their whole", async (pezzi) => {
    expect((await a_pezzi(pezzi)).valore).toEqual(JSON.parse(pezzi.join("")));
  });

  it.each([[["[1", "2", "]", "]"]], [["[1.", "]"]], [['"ape', "rta"]], [["tr", "ux"]], [["{", "}{", "}"]], [[]]])(
    "refuses the pieces %j as JSON.parse refuses their whole",
    async (pezzi) => {
      expect(() => JSON.parse(pezzi.join(""))).toThrow(SyntaxError);
      await expect(a_pezzi(pezzi)).rejects.toThrow(SyntaxError);
    },
  );

  it("gives the page its turn between pieces of a long text, and reads a short one at once", async () => {
    const indice = Array.from({ length: 200_000 }, (_, i) => ({ percorso: `dati/app/f_${i}.txt`, bytes: i, modificato: 1 }));
    const testo = JSON.stringify({ manifesto: { indice }, file_totali: 200_000 });
    const { valore, pause } = await a_pezzi(testo);
    expect((valore as { file_totali: number }).file_totali).toBe(200_000);
    // 2.8 million steps, a look at the clock every 4096, a pause every 8 ms
    expect(pause).toBeGreaterThan(80);
    // The same, given in the pieces it came in.
    const pezzi = testo.match(/[\s\S]{1,65536}/g)!;
    const diviso = await a_pezzi(pezzi);
    expect(diviso.valore).toEqual(valore);
    expect(diviso.pause).toBeGreaterThan(80);
    let chiamate = 0;
    await leggi_json('{"ok":1}', { pausa: async () => void ++chiamate, ora: () => 1e9 * ++chiamate });
    expect(chiamate).toBe(0);
  });
});
