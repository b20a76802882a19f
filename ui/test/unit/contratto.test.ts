// The page's contract against the back end's own sources: the names of the
// dispatcher's table of commands, the keys each command's body decodes (and
// how it decodes them), and the fields of every record the back end writes.
// A command, key or field added, renamed or removed on one side only fails
// here, whichever side it is: an optional key renamed on one side would
// otherwise be read as missing, silently.
import { readFileSync, readdirSync } from "node:fs";
import { parseAst } from "vite";
import { describe, expect, it } from "vitest";
import { NOMI_COMANDI } from "../../src/contratto";

/** The back end's sources. */
const SORGENTI = new URL("../../../src/", import.meta.url);
/** The dispatcher, whose table is the one list of the commands the back end answers. */
const SMISTA = new URL("comandi/smista.cpp", SORGENTI);
const CONTRATTO = new URL("../../src/contratto.ts", import.meta.url);

/** How the back end decodes a key (the methods of `Argomenti` in src/comandi/argomenti.h). */
type Decodifica = "testo" | "testo_opzionale" | "si_no" | "lista_testi";
type Chiavi = Record<string, Decodifica | string>;

// ---------------------------------------------------------------------------
// The back end

type Voce = { nome: string; corpo: string; modello: string[] };

/** Splits a list at the commas outside brackets. */
function parti(testo: string): string[] {
  const uscita: string[] = [];
  let profondita = 0;
  let inizio = 0;
  for (let i = 0; i < testo.length; i++) {
    const c = testo[i];
    if ("<([".includes(c)) profondita++;
    else if (">)]".includes(c)) profondita--;
    else if (c === "," && profondita === 0) {
      uscita.push(testo.slice(inizio, i).trim());
      inizio = i + 1;
    }
  }
  if (testo.trim() !== "") uscita.push(testo.slice(inizio).trim());
  return uscita;
}

/**
 * The table's entries, each written `{"name", {answered_at_once, body}}`, with
 * the body's function and its template's arguments: `compatto<c_x>`, `c_x` or
 * `compatto<c_x<f, true>>`.
 */
function voci_della_tabella(sorgente: string): Voce[] {
  return [...sorgente.matchAll(/\{\s*"([^"\\]*)"\s*,\s*\{\s*(?:true|false)\s*,\s*([^{}]*?)\}\s*\}/g)].map((m) => {
    const corpo = /\b(c_\w+)\s*(?:<([^<>]*)>)?/.exec(m[2]);
    if (!corpo) throw new Error(`no body function in the entry of ${m[1]}: ${m[2]}`);
    return { nome: m[1], corpo: corpo[1], modello: corpo[2] ? parti(corpo[2]) : [] };
  });
}

/** The text between the brace at `apertura` and its closing one, string literals passed over. */
function blocco(sorgente: string, apertura: number): string {
  let profondita = 0;
  for (let i = apertura; i < sorgente.length; i++) {
    const c = sorgente[i];
    if (c === '"') {
      for (i++; i < sorgente.length && sorgente[i] !== '"'; i++) if (sorgente[i] === "\\") i++;
    } else if (c === "{") profondita++;
    else if (c === "}" && --profondita === 0) return sorgente.slice(apertura + 1, i);
  }
  throw new Error(`unclosed block at ${apertura} of ${SMISTA.pathname}`);
}

/**
 * The keys a command's body decodes, each with its decoding: the calls
 * `a.testo("key")` (and the other methods) on the body's `Argomenti`. A call
 * on a line `if (flag) ...`, where `flag` is a bool of the body's template,
 * counts only for the entries whose argument for it is `true`.
 */
function chiavi_dei_corpi(sorgente: string): Map<string, Chiavi> {
  const definizione =
    /^(?:template\s*<(.*)>\s*\n)?Risultato<.*>\s+(c_\w+)\(\s*Argomenti&\s*(\w*)\s*,[^)]*\)\s*\{/gm;
  const corpi = new Map<string, { parametri: string[]; argomenti: string; testo: string }>();
  for (const m of sorgente.matchAll(definizione)) {
    const apertura = (m.index ?? 0) + m[0].length - 1;
    corpi.set(m[2], { parametri: m[1] ? parti(m[1]) : [], argomenti: m[3], testo: blocco(sorgente, apertura) });
  }
  const risultato = new Map<string, Chiavi>();
  for (const voce of voci_della_tabella(sorgente)) {
    const corpo = corpi.get(voce.corpo);
    if (!corpo) throw new Error(`the body ${voce.corpo} of ${voce.nome} is not found in ${SMISTA.pathname}`);
    const chiavi: Chiavi = {};
    if (corpo.argomenti !== "") {
      const chiamata = new RegExp(`\\b${corpo.argomenti}\\.(testo|testo_opzionale|si_no|lista_testi)\\("([^"]+)"\\)`);
      for (const riga of corpo.testo.split("\n")) {
        const trovata = chiamata.exec(riga);
        if (!trovata) continue;
        const condizione = /^\s*if\s*\(\s*(\w+)\s*\)/.exec(riga);
        if (condizione) {
          const posto = corpo.parametri.findIndex((p) => new RegExp(`^bool\\s+${condizione[1]}$`).test(p));
          if (posto < 0) throw new Error(`${voce.corpo}: a key read under a condition this test cannot follow: ${riga}`);
          if (voce.modello[posto] !== "true") continue;
        }
        chiavi[trovata[2]] = trovata[1];
      }
    }
    risultato.set(voce.nome, chiavi);
  }
  return risultato;
}

/** Every file under a folder whose name ends with one of the endings. */
function file_sotto(cartella: URL, finali: string[]): URL[] {
  return (readdirSync(cartella, { recursive: true }) as string[])
    .filter((nome) => finali.some((f) => nome.endsWith(f)))
    .sort()
    .map((nome) => new URL(nome, cartella));
}

/** The records the back end writes, each declared `PARVEX_JSON_RECORD(Type, field, ...)`, with their fields in order. */
function record_del_back_end(): Map<string, string[]> {
  const record = new Map<string, string[]>();
  for (const file of file_sotto(SORGENTI, [".h", ".cpp"])) {
    const testo = readFileSync(file, "utf8");
    for (const m of testo.matchAll(/^\s*PARVEX_JSON_RECORD\((\w+)\s*,([^)]*)\)/gm)) {
      if (record.has(m[1])) throw new Error(`the record ${m[1]} is declared twice`);
      record.set(m[1], parti(m[2]));
    }
  }
  return record;
}

// ---------------------------------------------------------------------------
// The contract, read from its types

// A node of the syntax tree of contratto.ts (TypeScript's ESTree form).
type Nodo = any;

const albero: Nodo = parseAst(readFileSync(CONTRATTO, "utf8"), { lang: "ts" });

/** The file's declared types by name: an alias's type, or an interface's body. */
const DICHIARATI = new Map<string, Nodo>();
for (const istruzione of albero.body) {
  const d = istruzione.type === "ExportNamedDeclaration" ? istruzione.declaration : istruzione;
  if (d?.type === "TSTypeAliasDeclaration") DICHIARATI.set(d.id.name, d.typeAnnotation);
  else if (d?.type === "TSInterfaceDeclaration") DICHIARATI.set(d.id.name, { type: "TSTypeLiteral", members: d.body.body });
}

function nome_chiave(membro: Nodo): string {
  return membro.key.type === "Identifier" ? membro.key.name : String(membro.key.value);
}

function testo_di(tipo: Nodo): string {
  return readFileSync(CONTRATTO, "utf8").slice(tipo.start, tipo.end);
}

/** The members of an object type, through aliases and intersections. */
function membri(tipo: Nodo): Nodo[] {
  switch (tipo.type) {
    case "TSTypeLiteral":
      return tipo.members;
    case "TSIntersectionType":
      return tipo.types.flatMap(membri);
    case "TSTypeReference": {
      const nome = tipo.typeName.name;
      const parametri = tipo.typeArguments?.params ?? [];
      // Record<string, never>: no key at all.
      if (nome === "Record" && parametri[1]?.type === "TSNeverKeyword") return [];
      const dichiarato = DICHIARATI.get(nome);
      if (dichiarato) return membri(dichiarato);
    }
  }
  throw new Error(`not an object type: ${testo_di(tipo)}`);
}

/** A type through the aliases declared here. */
function risolto(tipo: Nodo): Nodo {
  while (tipo.type === "TSTypeReference" && !tipo.typeArguments && DICHIARATI.has(tipo.typeName.name))
    tipo = DICHIARATI.get(tipo.typeName.name);
  return tipo;
}

/** How the back end has to decode a key for the page to send what its type allows. */
function decodifica(membro: Nodo): Decodifica | string {
  const tipo = risolto(membro.typeAnnotation.typeAnnotation);
  const tipi: Nodo[] = tipo.type === "TSUnionType" ? tipo.types.map(risolto) : [tipo];
  const nullo = tipi.some((t) => t.type === "TSNullKeyword" || t.type === "TSUndefinedKeyword");
  const resto = tipi.filter((t) => t.type !== "TSNullKeyword" && t.type !== "TSUndefinedKeyword");
  const testo = resto.every(
    (t) => t.type === "TSStringKeyword" || (t.type === "TSLiteralType" && typeof t.literal.value === "string"),
  );
  if (testo && resto.length > 0) return membro.optional || nullo ? "testo_opzionale" : "testo";
  if (!membro.optional && !nullo && resto.length === 1) {
    if (resto[0].type === "TSBooleanKeyword") return "si_no";
    if (resto[0].type === "TSArrayType" && resto[0].elementType.type === "TSStringKeyword") return "lista_testi";
  }
  return `no decoding for ${membro.optional ? "an optional " : ""}${testo_di(membro.typeAnnotation.typeAnnotation)}`;
}

/** The commands of `Comandi`, each `name: Firma<Arguments, Answer>`. */
const FIRME = new Map<string, { argomenti: Nodo; risposta: Nodo }>(
  membri(DICHIARATI.get("Comandi")).map((m: Nodo) => {
    const [argomenti, risposta] = m.typeAnnotation.typeAnnotation.typeArguments.params;
    return [nome_chiave(m), { argomenti, risposta }];
  }),
);

function chiavi_del_contratto(comando: string): Chiavi {
  const firma = FIRME.get(comando);
  if (!firma) throw new Error(`no signature for ${comando} in Comandi`);
  return Object.fromEntries(membri(firma.argomenti).map((m: Nodo) => [nome_chiave(m), decodifica(m)]));
}

/**
 * The records of the manifest are named for what the page reads; the back
 * end names them for the format. Every other record has one name on both sides.
 */
const NOMI_NEL_BACK_END: Record<string, string> = {
  ManifestoLetto: "Manifesto",
  RadiceLetta: "Radice",
  JunctionLetta: "Junction",
  OpzioniLette: "Opzioni",
  CatenaLetta: "Catena",
  VoceIndiceLetta: "VoceIndice",
};

/** Every named object type that an answer or an event carries, at any depth, with its fields in order. */
function record_del_contratto(): Map<string, string[]> {
  const trovati = new Map<string, string[]>();
  const visita = (tipo: Nodo): void => {
    switch (tipo.type) {
      case "TSArrayType":
        return visita(tipo.elementType);
      case "TSUnionType":
      case "TSIntersectionType":
        return tipo.types.forEach(visita);
      case "TSTupleType":
        return tipo.elementTypes.forEach(visita);
      case "TSTypeLiteral":
        throw new Error(`a record without a name: ${testo_di(tipo)}`);
      case "TSTypeReference": {
        (tipo.typeArguments?.params ?? []).forEach(visita);
        const nome = tipo.typeName.name;
        const dichiarato = DICHIARATI.get(nome);
        if (!dichiarato || trovati.has(nome)) return;
        if (dichiarato.type !== "TSTypeLiteral") return visita(dichiarato);
        trovati.set(nome, dichiarato.members.map(nome_chiave));
        for (const m of dichiarato.members) visita(m.typeAnnotation.typeAnnotation);
      }
    }
  };
  for (const { risposta } of FIRME.values()) visita(risposta);
  for (const m of membri(DICHIARATI.get("Eventi"))) visita(m.typeAnnotation.typeAnnotation);
  return trovati;
}

// ---------------------------------------------------------------------------

describe("the contract and the back end's table of commands", () => {
  const tabella = voci_della_tabella(readFileSync(SMISTA, "utf8")).map((v) => v.nome);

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

  it("the contract's signatures name the commands of its list", () => {
    expect([...FIRME.keys()].sort()).toEqual([...NOMI_COMANDI].sort());
  });
});

describe("each command's keys: what the contract sends, what the body decodes", () => {
  const corpi = chiavi_dei_corpi(readFileSync(SMISTA, "utf8"));

  it("the bodies' keys are found", () => {
    expect(corpi.get("esporta"), "the keys of esporta's body").toHaveProperty("radici", "lista_testi");
  });

  it.each([...corpi.keys()].filter((nome) => FIRME.has(nome)))("%s", (comando) => {
    expect(chiavi_del_contratto(comando)).toEqual(corpi.get(comando));
  });
});

describe("each record's fields: the contract's type and the back end's declaration", () => {
  const back_end = record_del_back_end();
  const contratto = record_del_contratto();
  const nome_nel_back_end = (nome: string) => NOMI_NEL_BACK_END[nome] ?? nome;

  it("the records are found on both sides", () => {
    expect(back_end.get("EsitoEsporta"), "the back end's EsitoEsporta").toContain("archivio");
    expect(contratto.has("EsitoEsporta")).toBe(true);
  });

  it.each([...contratto.keys()])("%s", (nome) => {
    const campi = back_end.get(nome_nel_back_end(nome));
    expect(campi, `no PARVEX_JSON_RECORD(${nome_nel_back_end(nome)}, ...) in the back end`).toBeDefined();
    expect(contratto.get(nome)).toEqual(campi);
  });

  it("every record the back end writes is in the contract", () => {
    const nel_contratto = new Set([...contratto.keys()].map(nome_nel_back_end));
    expect([...back_end.keys()].filter((n) => !nel_contratto.has(n))).toEqual([]);
  });
});
