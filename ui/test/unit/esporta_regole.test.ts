import { describe, expect, it } from "vitest";
import {
  aggiungi_cartella,
  argomenti_esporta,
  avvisi_password,
  cambia_spunta,
  esportazione_possibile,
  esterno_spuntabile,
  modo_da_testo,
  nome_file_previsto,
  pulisci_nome,
  spunte_iniziali,
  timbro_data,
  type StatoModulo,
} from "../../src/schermate/esporta_regole";
import type { ModoEsporta, PercorsoEsterno } from "../../src/contratto";

describe("folder list", () => {
  it("keeps one entry per exact text, a different letter case is another folder", () => {
    let l = aggiungi_cartella([], "C:\\p\\a");
    l = aggiungi_cartella(l, "C:\\p\\a");
    l = aggiungi_cartella(l, "C:\\P\\A");
    expect(l).toEqual(["C:\\p\\a", "C:\\P\\A"]);
  });
  it("an unknown mode word is the smart mode", () => {
    expect(modo_da_testo(undefined)).toBe("intelligente");
    expect(modo_da_testo("incrementale")).toBe("incrementale");
  });
});

describe("name cleaning", () => {
  it.each([
    ["a/b:c", "a-b-c"],
    ['\\*?"<>|', "-------"],
    ["  spazi  ", "  spazi  "],
    ["progetto.finale", "progetto.finale"],
    ["x".repeat(61), "x".repeat(60)],
    ["é".repeat(60) + "!", "é".repeat(60)],
  ])("%j is kept as %j", (scritto, tenuto) => {
    expect(pulisci_nome(scritto)).toBe(tenuto);
  });
});

describe("file-name hint", () => {
  const ora = new Date(2026, 0, 5, 7, 3); // local time
  it.each([
    ["", false, "parvex_2026-01-05_07-03.age"],
    ["   ", true, "parvex_2026-01-05_07-03.tar.gz"],
    ["  lavoro ", false, "lavoro_2026-01-05_07-03.age"],
  ])("name %j, in the clear %s", (nome, chiaro, atteso) => {
    expect(nome_file_previsto(nome, chiaro, ora)).toBe(atteso);
  });
  it("writes the year in full and the rest on two digits, 24-hour clock", () => {
    expect(timbro_data(new Date(987, 11, 31, 23, 59))).toBe("987-12-31_23-59");
  });
});

describe("password alarms", () => {
  it.each([
    ["", "", false, false],
    ["1234567", "", true, false],
    ["12345678", "", false, false],
    ["", "x", false, true],
    ["12345678", "1", false, true],
    ["12345678", "12345678", false, false],
  ])("password %j, repetition %j", (p, c, corta, diverse) => {
    expect(avvisi_password(p, c)).toEqual({ corta, diverse });
  });
});

describe("export button rule", () => {
  const pieno: StatoModulo = {
    cartelle: ["C:\\p"],
    destinazione: "D:\\b",
    password: "",
    conferma: "",
    base: "",
    esportando: false,
  };
  const casi: [string, ModoEsporta, Partial<StatoModulo>, boolean][] = [
    ["full mode, no password", "completo", {}, true],
    ["full mode, no destination", "completo", { destinazione: "" }, false],
    ["full mode, no folder", "completo", { cartelle: [] }, false],
    ["full mode, only the repetition typed", "completo", { conferma: "x" }, false],
    ["full mode, a short password", "completo", { password: "1234567", conferma: "1234567" }, false],
    ["full mode, a good password", "completo", { password: "12345678", conferma: "12345678" }, true],
    ["smart mode needs a password", "intelligente", {}, false],
    ["smart mode, 7 characters", "intelligente", { password: "1234567", conferma: "1234567" }, false],
    ["smart mode, 8 equal characters", "intelligente", { password: "12345678", conferma: "12345678" }, true],
    ["smart mode, different repetition", "intelligente", { password: "12345678", conferma: "12345679" }, false],
    ["lengths in UTF-16 units", "intelligente", { password: "😀😀😀😀", conferma: "😀😀😀😀" }, true],
    ["differential without base", "differenziale", {}, false],
    ["differential with base", "differenziale", { base: "D:\\b\\x.age" }, true],
    ["incremental without base", "incrementale", { password: "12345678", conferma: "12345678" }, false],
    ["while an export runs", "completo", { esportando: true }, false],
  ];
  it.each(casi)("%s", (_, modo, cambi, atteso) => {
    expect(esportazione_possibile(modo, { ...pieno, ...cambi })).toBe(atteso);
  });
});

describe("external folders", () => {
  const e = (percorso: string, cambi: Partial<PercorsoEsterno>): PercorsoEsterno => ({
    percorso,
    riconoscitore: "r",
    origini: [],
    esiste: true,
    bytes: 0,
    file: 0,
    gia_coperto: false,
    contenuto_in: null,
    in_uso: true,
    ...cambi,
  });
  const elenco = [
    e("libero", {}),
    e("non-in-uso", { in_uso: false }),
    e("coperto", { gia_coperto: true }),
    e("annidato", { contenuto_in: "libero" }),
    e("mancante", { esiste: false }),
    e("secondo", {}),
  ];
  it("ticks only the folders in use whose box the user can change, in the list's order", () => {
    expect(spunte_iniziali(elenco)).toEqual(["libero", "secondo"]);
    expect(elenco.filter(esterno_spuntabile).map((x) => x.percorso)).toEqual(["libero", "non-in-uso", "secondo"]);
  });
  it("keeps the order of ticking", () => {
    let s = cambia_spunta(["a", "b"], "a", false);
    s = cambia_spunta(s, "c", true);
    s = cambia_spunta(s, "a", true);
    expect(s).toEqual(["b", "c", "a"]);
  });
});

describe("the arguments of esporta", () => {
  const stato = {
    cartelle: ["C:\\p"],
    destinazione: "D:\\b",
    password: "",
    conferma: "",
    base: "D:\\b\\base.age",
    basePassword: "",
    esportando: false,
    nome: " mio ",
    spunte: ["E:\\fuori"],
    includiSegreti: false,
    includiMedia: false,
    includiCopieSpecchio: true,
    includiMemoria: false,
    conCache: true,
  };
  it("smart mode: the switches and ticks as set, never the caches, no base", () => {
    const a = argomenti_esporta("intelligente", { ...stato, password: "12345678", conferma: "12345678" }, "es");
    expect(a).toEqual({
      radici: ["C:\\p"],
      esterni: ["E:\\fuori"],
      destinazione: "D:\\b",
      password: "12345678",
      nome: " mio ",
      modo: "intelligente",
      conCache: false,
      base: null,
      basePassword: null,
      includiSegreti: false,
      includiMedia: false,
      includiCopieSpecchio: true,
      includiMemoria: false,
      lingua: "es",
    });
    expect(Object.keys(a)).toHaveLength(14);
  });
  it("chain mode: whole folders, base and an empty base password, no outside folders", () => {
    const a = argomenti_esporta("incrementale", stato, "it");
    expect(a).toMatchObject({
      esterni: [],
      password: "",
      conCache: true,
      base: "D:\\b\\base.age",
      basePassword: "",
      includiSegreti: true,
      includiMedia: true,
      includiCopieSpecchio: true,
      includiMemoria: true,
    });
  });
  it("full mode sends no base at all", () => {
    const a = argomenti_esporta("completo", stato, "en");
    expect(a.base).toBeNull();
    expect(a.basePassword).toBeNull();
  });
});
