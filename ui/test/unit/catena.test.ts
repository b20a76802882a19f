import { describe, expect, it } from "vitest";
import { stato_da_errore, testo_errore_catena, testo_radici } from "../../src/schermate/catena";
import { traduci, type Traduttore } from "../../src/testi";

const t: Traduttore = (chiave, valori) => traduci("en", chiave, valori);

describe("the chain's errors", () => {
  it("ask for the password of the earlier archive its own does not open, naming it", () => {
    expect(stato_da_errore("password_errata_anello: pieno_2026-03-05_09-00.age")).toEqual({
      stato: "password",
      file: "pieno_2026-03-05_09-00.age",
    });
    expect(stato_da_errore("anello_mancante: p.age")).toEqual({ stato: "errore", errore: "anello_mancante: p.age" });
  });

  it.each([
    ["anello_mancante: p.age", "The backup it builds on, “p.age”, isn't in the archive's folder"],
    ["password_errata_anello: p.age", "“p.age”, an earlier backup of this chain, doesn't open with this password."],
    [
      "anello_fallito: p.age: password_errata_o_archivio_corrotto",
      "“p.age”, an earlier backup of the chain, went wrong: Wrong password, or the archive is damaged.",
    ],
    [
      "anello_fallito: p.age: estrazione_fallita: /x: disco pieno",
      "“p.age”, an earlier backup of the chain, went wrong: A file of the archive can't be written to disk. /x",
    ],
    ["password_errata_o_archivio_corrotto", "Wrong password, or the archive is damaged."],
  ])("%s names the archive", (errore, inizio) => {
    expect(testo_errore_catena(t, "en", errore).startsWith(inizio)).toBe(true);
  });

  it("say which roots each link covers", () => {
    const a = { file: "d.age", tipo: "differenziale", creato: "c", progressivo: 1 };
    expect(testo_radici(t, { ...a, radici: ["app", "web"] })).toBe("Covers: app, web");
    expect(testo_radici(t, { ...a, radici: [] })).toBe("Covers: —");
  });
});
