import { describe, expect, it } from "vitest";
import {
  applica_esito_passo,
  chiave_passo,
  da_svuotare,
  lasciati_fuori,
  leggibile,
  passo_a_mano,
  senza_password,
  type StatoPassi,
} from "../../src/schermate/archivio";
import type { AnteprimaArchivio, ManifestoLetto, OpzioniLette, PassoDipendenza } from "../../src/contratto";
import { testo_log } from "../../src/schermate/registro";

/** A manifest of no roots in mode `modo`, every switch on but those given. */
function manifesto_di_prova(modo: string, opzioni: Partial<OpzioniLette>): ManifestoLetto {
  return {
    versione: 1,
    modo,
    creato: "",
    utente_origine: "",
    radici: [],
    memoria: [],
    percorsi_esterni: [],
    programmi: [],
    opzioni: {
      includi_segreti: true,
      includi_media: true,
      includi_copie_specchio: true,
      includi_memoria: true,
      includi_cache: null,
      ...opzioni,
    },
    catena: null,
    indice: [],
    eliminati: [],
  };
}

function passo(genere: string, cartella: string, soddisfatto = false): PassoDipendenza {
  return { genere, cartella, comando: "npm install", soddisfatto, lungo: false, dettaglio: "" };
}

describe("which archives need a password", () => {
  it.each([
    ["C:\\a\\lavoro.age", "", false],
    ["C:\\a\\lavoro.age", "x", true],
    ["C:\\a\\lavoro.tar.gz", "", true],
    ["/home/a/LAVORO.TAR.GZ", "", true],
    ["C:\\a\\lavoro.gz", "", false],
    ["C:\\a\\tar.gz\\lavoro.age", "", false],
    ["", "segreto", false],
  ])("%s with password %j is readable: %s", (archivio, password, atteso) => {
    expect(leggibile(archivio, password)).toBe(atteso);
  });

  it("only the .tar.gz ending means written without a password", () => {
    expect(senza_password("x.tar.gz")).toBe(true);
    expect(senza_password("x.tar.gz.age")).toBe(false);
  });
});

describe("step outcomes matched by identity", () => {
  const base = (): StatoPassi => ({
    passi: [passo("npm", "C:\\p\\web"), passo("npm", "C:\\p\\api"), passo("cargo", "C:\\p\\web")],
    in_corso: new Set([chiave_passo(passo("npm", "C:\\p\\web")), chiave_passo(passo("npm", "C:\\p\\api"))]),
    falliti: new Set(),
  });

  it("a satisfied outcome leaves the running steps and satisfies only that kind in that folder", () => {
    const s = applica_esito_passo(base(), { genere: "npm", cartella: "C:\\p\\web", soddisfatto: true });
    expect(s.passi!.map((p) => p.soddisfatto)).toEqual([true, false, false]);
    expect([...s.in_corso]).toEqual(["npm|C:\\p\\api"]);
    expect(s.falliti.size).toBe(0);
  });

  it("a failed outcome joins the failed steps once; a later success takes it out again", () => {
    let s = applica_esito_passo(base(), { genere: "npm", cartella: "C:\\p\\api", soddisfatto: false });
    s = applica_esito_passo(s, { genere: "npm", cartella: "C:\\p\\api", soddisfatto: false });
    expect([...s.falliti]).toEqual(["npm|C:\\p\\api"]);
    expect(s.passi![1].soddisfatto).toBe(false);
    s = applica_esito_passo(s, { genere: "npm", cartella: "C:\\p\\api", soddisfatto: true });
    expect(s.falliti.size).toBe(0);
    expect(s.passi![1].soddisfatto).toBe(true);
  });

  it("an outcome before the steps have arrived keeps them absent", () => {
    const s = applica_esito_passo({ passi: null, in_corso: new Set(), falliti: new Set() }, {
      genere: "pip",
      cartella: "x",
      soddisfatto: false,
    });
    expect(s.passi).toBeNull();
    expect([...s.falliti]).toEqual(["pip|x"]);
  });
});

describe("manual steps", () => {
  it.each([
    ["installa_programmi:OpenJS.NodeJS,Git.Git", { chiave: "import.amano.installa", programmi: "OpenJS.NodeJS,Git.Git" }],
    ["installa_programmi:A.B:resto", { chiave: "import.amano.installa", programmi: "A.B" }],
    ["login_assistenti", { chiave: "import.amano.login_assistenti" }],
    ["credenziali_github", { chiave: "import.amano.credenziali_github" }],
  ])("%s", (voce, atteso) => {
    expect(passo_a_mano(voce)).toEqual(atteso);
  });
});

describe("the copied log", () => {
  it("two entries are two lines of the log file's form, one line feed between", () => {
    expect(
      testo_log([
        { istante: "2026-03-14 18:30:00.120", livello: "info", messaggio: "importa: FATTO in 1.5s" },
        { istante: "2026-03-14 18:30:01.000", livello: "errore", messaggio: "x [y] z" },
      ]),
    ).toBe("2026-03-14 18:30:00.120 [info] importa: FATTO in 1.5s\n2026-03-14 18:30:01.000 [errore] x [y] z");
  });

  it("no entries copy as the empty text", () => {
    expect(testo_log([])).toBe("");
  });
});

describe("what replacing would empty", () => {
  const ispezione = (slug: string[], sovrascriverebbe: string[]): AnteprimaArchivio => ({
    manifesto: {
      ...manifesto_di_prova("", {}),
      radici: slug.map((s) => ({ slug: s, percorso_origine: "", git_remote: null, junction: [] })),
    },
    file_totali: 0,
    bytes_totali: 0,
    per_ramo: [],
    utente_attuale: "",
    sovrascriverebbe,
    sovrascriverebbe_memoria: [],
  });
  it.each([
    [["lavoro"], ["/d/lavoro"], ["/d/lavoro"]],
    [[".."], ["/d/.."], []],
    [["."], ["/d/."], []],
    [["lavoro", ".."], ["/d/lavoro", "/d/.."], ["/d/lavoro"]],
    [["a/b"], ["/d/a/b"], []],
    [["app"], ["C:\\d\\app"], ["C:\\d\\app"]],
  ])("roots %j listed as %j: %j", (slug, sovrascriverebbe, attesi) => {
    expect(da_svuotare(ispezione(slug, sovrascriverebbe))).toEqual(attesi);
  });
});

describe("what the export left out", () => {
  it.each([
    ["intelligente", {}, ["fuori.build"]],
    [
      "intelligente",
      { includi_segreti: false, includi_media: false, includi_copie_specchio: false, includi_memoria: false },
      ["fuori.segreti", "fuori.media", "fuori.specchio", "fuori.build", "fuori.memoria"],
    ],
    // the other modes carry everything under the roots, whatever the switches say
    ["completo", { includi_segreti: false, includi_media: false, includi_cache: true }, []],
    ["differenziale", { includi_cache: false }, ["fuori.cache"]],
    // an archive that does not record the caches says nothing of them
    ["incrementale", { includi_cache: null, includi_memoria: false }, ["fuori.memoria"]],
  ])("%s with %j: %j", (modo, opzioni, attesi) => {
    expect(lasciati_fuori(manifesto_di_prova(modo, opzioni))).toEqual(attesi);
  });
});
