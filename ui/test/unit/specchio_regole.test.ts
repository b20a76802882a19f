import { describe, expect, it } from "vitest";
import {
  anteprima_possibile,
  argomenti_esegui,
  con_cifra,
  eliminazioni_mostrate,
  esecuzione_possibile,
  type ModuloSpecchio,
} from "../../src/schermate/specchio_regole";

const modulo: ModuloSpecchio = {
  radici: ["C:\\p"],
  destinazione: "D:\\m",
  cache: false,
  cifra: false,
  password: "",
  ripetizione: "",
  elimina: true,
};

describe("preview and run buttons", () => {
  const casi: [string, Partial<ModuloSpecchio>, boolean, boolean, boolean][] = [
    ["plain, ready", {}, false, true, true],
    ["no roots", { radici: [] }, false, false, true],
    ["no destination", { destinazione: "" }, false, false, true],
    ["busy", {}, true, false, false],
    ["encrypted, 7 characters", { cifra: true, password: "1234567", ripetizione: "1234567" }, false, false, false],
    ["encrypted, 8 matching", { cifra: true, password: "12345678", ripetizione: "12345678" }, false, true, true],
    ["encrypted, repetition differs", { cifra: true, password: "12345678", ripetizione: "1234567" }, false, false, false],
    ["plain ignores leftover text", { password: "x" }, false, true, true],
  ];
  it.each(casi)("%s", (_, cambi, occupato, anteprima, esegui) => {
    const m = { ...modulo, ...cambi };
    expect(anteprima_possibile(m, occupato)).toBe(anteprima);
    expect(esecuzione_possibile(m, occupato)).toBe(esegui);
  });
});

describe("password of a run", () => {
  it("is sent only while encryption is on, and switching off forgets it", () => {
    const cifrato = { ...con_cifra(modulo, true), password: "segreto123", ripetizione: "segreto123" };
    expect(argomenti_esegui(cifrato).password).toBe("segreto123");
    const spento = con_cifra(cifrato, false);
    expect(spento).toMatchObject({ cifra: false, password: "", ripetizione: "" });
    expect(argomenti_esegui(spento)).toEqual({
      radici: ["C:\\p"],
      destinazione: "D:\\m",
      conCache: false,
      elimina: true,
      password: "",
    });
    expect(con_cifra(spento, true)).toMatchObject({ password: "", ripetizione: "" });
  });
});

describe("deletions shown", () => {
  const n = (k: number) => Array.from({ length: k }, (_, i) => `D:\\m\\p\\f${i}`);
  it.each([
    [0, 0, 0],
    [200, 200, 0],
    [201, 200, 1],
    [1000, 200, 800],
  ])("%i to delete: %i lines and %i more", (totale, righe, altri) => {
    const r = eliminazioni_mostrate(n(totale));
    expect(r.righe).toHaveLength(righe);
    expect(r.altri).toBe(altri);
    if (righe > 0) expect(r.righe[righe - 1]).toBe(`D:\\m\\p\\f${righe - 1}`);
  });
});
