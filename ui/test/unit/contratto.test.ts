// The page's contract against the back end's own table of commands: a command
// added, renamed or removed on one side only fails here, whichever side it is.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { NOMI_COMANDI } from "../../src/contratto";

/** The dispatcher, whose table is the one list of the commands the back end answers. */
const SMISTA = new URL("../../../src/comandi/smista.cpp", import.meta.url);

/** The names of the table's entries, each written `{"name", {answered_at_once, body}}`. */
function nomi_della_tabella(): string[] {
  const sorgente = readFileSync(SMISTA, "utf8");
  return [...sorgente.matchAll(/\{\s*"([^"\\]*)"\s*,\s*\{\s*(?:true|false)\s*,/g)].map((m) => m[1]);
}

describe("the contract and the back end's table of commands", () => {
  const tabella = nomi_della_tabella();

  it("the table is found, one entry per name", () => {
    expect(tabella.length, `no command entries found in ${SMISTA.pathname}`).toBeGreaterThan(0);
    expect(new Set(tabella).size).toBe(tabella.length);
  });

  it("every command of the table is in the contract", () => {
    expect(tabella.filter((n) => !(NOMI_COMANDI as string[]).includes(n))).toEqual([]);
  });

  it("every command of the contract is in the table", () => {
    expect(NOMI_COMANDI.filter((n) => !tabella.includes(n))).toEqual([]);
  });
});
