import { describe, expect, it } from "vitest";
import { TestiInterfaccia, conteggio, lingua_da_etichetta, per_numero, traduci, traduttore } from "../../src/testi";

const LINGUE = ["en", "it", "es"] as const;

function segnaposti(testo: string): string[] {
  return [...testo.matchAll(/\{[a-z]+\}/gi)].map((m) => m[0]).sort();
}

describe("the text tables", () => {
  it("hold the same 416 keys in all three languages, none empty", () => {
    const chiavi = Object.keys(TestiInterfaccia.en).sort();
    // 262, and six for a plain archive's note, the second yes before a
    // replace and a start-up state that could not be read; nine for a chain
    // link, the refused entries and a mirror that did not finish; 75 for the
    // errors' messages, nine for the singular of a count, two for how a
    // plain archive and a mirror close, one for a remove button's name; nine
    // for what an archive left out and where a restore put the files; ten
    // for the roots of a chain's links, the password of an earlier link, a
    // link that failed, a base in another folder and the files an archive
    // lacks; five for a folder to save that is gone, a repository git
    // refuses, a git query ended by its bound or by a stop, and a smart
    // export git could not be asked for; one for a job out of memory;
    // eleven for the names a system cannot hold and the refused entries
    // beyond those listed; two for the files an export left out for their
    // names; one for a path given with a name that ends in a dot or a blank;
    // one for the progress bar's name and three for a second export, restore
    // or mirror run refused while the first runs; two for a git worktree and
    // a repository with worktrees elsewhere;
    // one for what a mirror's preview says its run will fail, one for
    // a decryption into its own encrypted copy, one for a folder on which
    // another file system is mounted, two for the replaced roots a restore
    // left aside, one for a root whose name is not valid text, one for a
    // root that is a link in the destination
    expect(chiavi).toHaveLength(416);
    for (const l of LINGUE) {
      expect(Object.keys(TestiInterfaccia[l]).sort()).toEqual(chiavi);
      for (const k of chiavi) expect(TestiInterfaccia[l][k].trim(), `${l} ${k}`).not.toBe("");
    }
  });

  it("give every key the same placeholders in every language", () => {
    for (const k of Object.keys(TestiInterfaccia.en)) {
      const attesi = segnaposti(TestiInterfaccia.en[k]);
      for (const l of LINGUE) expect(segnaposti(TestiInterfaccia[l][k]), `${l} ${k}`).toEqual(attesi);
    }
  });

  it.each([
    ["specchio.spariranno", ["{n}"]],
    ["specchio.falliranno", ["{n}"]],
    ["specchio.spariranno.altri", ["{n}"]],
    ["export.nome.aiuto", ["{file}"]],
    ["export.cambiati", ["{n}"]],
    ["catena.copre", ["{radici}"]],
    ["catena.password", ["{file}"]],
    ["catena.fallito", ["{errore}", "{file}"]],
    ["avviso.junction_punta_fuori", ["{destinazione}", "{percorso}"]],
    ["avviso.commit_non_pushati", ["{quanti}"]],
    ["avviso.cartella_inesistente", ["{percorso}"]],
    ["avviso.repo_git_rifiutato", ["{percorso}"]],
    ["avviso.git_scaduto", ["{percorso}"]],
    ["avviso.git_interrotto", ["{percorso}"]],
    ["avviso.worktree_git", ["{percorso}", "{repository}"]],
    ["avviso.worktree_collegati", ["{percorso}", "{quanti}", "{worktree}"]],
    ["agg.disponibile", ["{v}"]],
    ["benv.conferma.1", ["{cartella}"]],
    ["log.voci", ["{n}"]],
  ])("%s holds %j", (chiave, attesi) => {
    expect(segnaposti(TestiInterfaccia.en[chiave])).toEqual(attesi);
  });

  it("contain no markup", () => {
    for (const l of LINGUE)
      for (const [k, v] of Object.entries(TestiInterfaccia[l])) expect(v, `${l} ${k}`).not.toMatch(/<[a-z/]/i);
  });
});

describe("traduci", () => {
  it("gives the language's text", () => {
    expect(traduci("it", "modo.specchio")).toBe("ZN Specchio");
    expect(traduci("es", "modo.completo")).toBe("ZN Completa");
  });

  it("falls back to English for a key the language lacks, and to the key itself", () => {
    const it_ = TestiInterfaccia.it;
    const salvato = it_["scelta.titolo"];
    delete it_["scelta.titolo"];
    try {
      expect(traduci("it", "scelta.titolo")).toBe("What do you want to do with it?");
    } finally {
      it_["scelta.titolo"] = salvato;
    }
    expect(traduci("it", "cat.Sconosciuta")).toBe("cat.Sconosciuta");
    expect(traduci("de", "modo.specchio")).toBe("ZN Mirror");
  });

  it("does not take keys from the objects' prototype", () => {
    expect(traduci("en", "constructor")).toBe("constructor");
    expect(traduci("en", "__proto__")).toBe("__proto__");
  });

  it("inserts values as they are, dollar signs and backslashes included", () => {
    expect(traduci("en", "avviso.cartella_inesistente", [["percorso", "C:\\$&\\$1\\a"]])).toBe(
      "The folder “C:\\$&\\$1\\a” doesn't exist.",
    );
  });

  it("fills both placeholders whatever the order of the values", () => {
    const atteso =
      "The link “src\\lib” points outside the backed-up folders (D:\\shared): on the other machine it will stay broken until you bring that destination too.";
    expect(traduci("en", "avviso.junction_punta_fuori", [["percorso", "src\\lib"], ["destinazione", "D:\\shared"]])).toBe(atteso);
    expect(traduci("en", "avviso.junction_punta_fuori", { destinazione: "D:\\shared", percorso: "src\\lib" })).toBe(atteso);
  });

  it("leaves a placeholder without a value, and replaces every occurrence", () => {
    expect(traduci("en", "log.voci")).toContain("{n}");
    expect(traduci("en", "log.voci", { n: 12 })).not.toContain("{n}");
    expect(traduci("xx", "{a}{a}", [["a", "x"]])).toBe("xx");
  });
});

describe("counts", () => {
  it.each([
    ["en", 0, "0 files"],
    ["en", 1, "1 file"],
    ["en", 2, "2 files"],
    ["it", 1, "1 file"],
    ["it", 5, "5 file"],
    ["es", 1, "1 archivo"],
    ["es", 0, "0 archivos"],
  ] as const)("%s: %i reads %j", (lingua, n, atteso) => {
    expect(conteggio(traduttore(lingua), n, "export.file")).toBe(atteso);
  });

  it("take the singular for one alone, and the key itself where there is none", () => {
    expect(traduci("en", per_numero(1, "log.voci"), { n: 1 })).toBe("1 entry");
    expect(traduci("it", per_numero(1, "specchio.copiati"))).toBe("copiato");
    expect(traduci("it", per_numero(2, "specchio.copiati"))).toBe("copiati");
    expect(per_numero(1, "specchio.spariranno")).toBe("specchio.spariranno");
    // every singular stands beside its plural
    for (const k of Object.keys(TestiInterfaccia.en).filter((k) => k.endsWith(".uno")))
      expect(Object.hasOwn(TestiInterfaccia.en, k.slice(0, -".uno".length)), k).toBe(true);
  });
});

describe("lingua_da_etichetta", () => {
  it.each([
    ["it-IT", "it"],
    ["en-US", "en"],
    ["pt-BR", "en"],
    ["ES-es", "es"],
    ["es", "es"],
    ["IT", "it"],
    ["", "en"],
    ["i", "en"],
  ])("%j starts the page in %s", (etichetta, lingua) => {
    expect(lingua_da_etichetta(etichetta)).toBe(lingua);
  });
});
