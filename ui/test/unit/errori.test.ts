import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { CODICI_INTERNI, messaggio_errore, riga_con_percorso, testo_errore } from "../../src/errori";
import { TestiInterfaccia, traduttore } from "../../src/testi";

const INTERNO_EN = (codice: string) =>
  `Something went wrong inside Parvex (code ${codice}). If it happens again, copy the log (Settings, Advanced settings) into a report.`;

describe("testo_errore", () => {
  it.each([
    ["en", "archivio_non_apribile: No such file or directory (os error 2)", "The archive can't be opened."],
    ["it", "archivio_non_apribile: Accesso negato", "L'archivio non si apre."],
    ["es", "destinazione_non_scrivibile: D:\\x", "No se puede escribir en ese destino. D:\\x"],
    ["en", "archivio_non_valido   : firma sconosciuta", "This isn't a Parvex archive."],
    ["en", "  password_obbligatoria", "A password is required."],
    ["en", "manifesto_mancante", "The archive has no manifest: it's incomplete or was created by a different version."],
    ["it", "password_errata_o_archivio_corrotto", "Password sbagliata, oppure l'archivio è danneggiato. Il formato non permette di distinguerli."],
    [
      "en",
      "base_non_e_un_pieno",
      "A differential backup builds on a FULL backup: the one chosen is itself a differential or incremental one.",
    ],
    ["en", "", ""],
    // what the page does not know is an internal error, its code kept
    ["en", "  codice_ignoto : x  ", INTERNO_EN("codice_ignoto")],
    ["en", "Command versione  not found", INTERNO_EN("Command versione  not found")],
    ["en", "thread_non_creato: Resource temporarily unavailable", INTERNO_EN("thread_non_creato")],
  ])("%s, %j shows %j", (lingua, errore, atteso) => {
    expect(testo_errore(lingua, errore)).toBe(atteso);
  });
});

describe("messaggio_errore", () => {
  const en = traduttore("en");
  it.each([
    // a name that is the whole detail
    ["radici_stesso_nome: alfa", "radici_stesso_nome", "alfa"],
    ["anello_mancante: base_2026-03-01_10-00.age", "anello_mancante", "base_2026-03-01_10-00.age"],
    // a path at the detail's start, the back end's wording after it dropped
    ["radice_illeggibile: C:\\dev\\app: Accesso negato.", "radice_illeggibile", "C:\\dev\\app"],
    ["destinazione_dentro_radice: /home/anna/progetti", "destinazione_dentro_radice", "/home/anna/progetti"],
    ["spazio_insufficiente: D:\\qui: 100 byte da scrivere, 5 liberi", "spazio_insufficiente", "D:\\qui"],
    ["voce_illeggibile: dati/app/x.bin: 12 byte, l'indice ne dichiara 3", "voce_illeggibile", "dati/app/x.bin"],
    ["cartella_non_creabile: \\\\nas\\copie\\app: esiste già", "cartella_non_creabile", "\\\\nas\\copie\\app"],
    // no path: the detail is the system's or the back end's wording
    ["archivio_non_creabile: Permission denied", "archivio_non_creabile", ""],
    ["registro_non_scrivibile: ERROR: Access is denied.", "registro_non_scrivibile", ""],
  ])("%j: the message of its code, carrying %j", (errore, codice, percorso) => {
    expect(messaggio_errore(en, errore)).toEqual({ testo: en(`errore.${codice}`), percorso });
  });

  it("gives a code inside the detail its own message, never the back end's wording", () => {
    for (const lingua of ["en", "es"] as const) {
      const t = traduttore(lingua);
      const m = messaggio_errore(t, "voce_illeggibile: gzip_troncato: il flusso finisce prima della coda del membro");
      expect(m).toEqual({ testo: `${t("errore.voce_illeggibile")} ${t("errore.gzip_troncato")}`, percorso: "" });
      const e = messaggio_errore(t, "estrazione_fallita: /qui/app/a.txt: file_bloccato: rimosso da una pulizia");
      expect(e).toEqual({ testo: `${t("errore.estrazione_fallita")} ${t("errore.file_bloccato")}`, percorso: "/qui/app/a.txt" });
      for (const testo of [m.testo, e.testo]) expect(testo).not.toMatch(/flusso|pulizia|rimosso/);
    }
  });

  it("reads a line of a list as its path and the message of its reason", () => {
    expect(riga_con_percorso(en, "D:\\copia\\a.txt: lettura_fallita: Access is denied.")).toEqual({
      testo: en("errore.lettura_fallita"),
      percorso: "D:\\copia\\a.txt",
    });
    expect(riga_con_percorso(en, "/dest/app/lib: esiste_gia")).toEqual({
      testo: en("errore.esiste_gia"),
      percorso: "/dest/app/lib",
    });
    // a reason in words is not shown: the fallback stands for it
    expect(riga_con_percorso(en, "/dest/app/x: non è una cartella", "?")).toEqual({ testo: "?", percorso: "/dest/app/x" });
  });
});

/** The back end's sources, where its error codes are written. */
const SRC = fileURLToPath(new URL("../../../src", import.meta.url));

function* sorgenti(cartella: string): Generator<string> {
  for (const e of readdirSync(cartella, { withFileTypes: true })) {
    const p = path.join(cartella, e.name);
    if (e.isDirectory()) yield* sorgenti(p);
    else if (/\.(cpp|h)$/.test(e.name)) yield p;
  }
}

const FORMA_CODICE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;

/**
 * Every error code the back end writes, with where it is first written: the
 * literals in the first argument of `errore(...)` (and of the mirror's and
 * the links' `fallito(...)` / `fallita(...)`, and of a reply's
 * `risposta_errore(...)`), a failed job's reason
 * (`Stato::fallito, n, "code"`), an error variable set to a code, and a code
 * put in front of a detail (`return "code: " + ...`).
 */
function codici_del_back_end(): Map<string, string> {
  const trovati = new Map<string, string>();
  for (const file of sorgenti(SRC)) {
    // comments blanked out, lines kept
    const s = readFileSync(file, "utf8").replace(/\/\/[^\n]*/g, (m) => " ".repeat(m.length));
    const nota = (codice: string, dove: number) => {
      if (!FORMA_CODICE.test(codice) || trovati.has(codice)) return;
      trovati.set(codice, `${path.relative(SRC, file)}:${s.slice(0, dove).split("\n").length}`);
    };
    for (const m of s.matchAll(/(?<![\w.>])(?:errore|fallito|fallita|risposta_errore)\(([^;]*?)(?:,|\)\s*[;:)?]|\)$)/gm))
      for (const l of m[1].matchAll(/"([^"\\]*)"/g)) nota(l[1], m.index);
    for (const m of s.matchAll(/Stato::fallito\s*,\s*\w+\s*,\s*"([^"\\]*)"/g)) nota(m[1], m.index);
    for (const m of s.matchAll(/\berrore\w*\s*=\s*"([^"\\]*)"/g)) nota(m[1], m.index);
    for (const m of s.matchAll(/return\s+"([a-z][a-z0-9_]*): "\s*\+/g)) nota(m[1], m.index);
  }
  return trovati;
}

describe("the back end's error codes", () => {
  const codici = codici_del_back_end();
  const con_testo = (c: string) => Object.hasOwn(TestiInterfaccia.en, `errore.${c}`);

  it("are found in its sources", () => {
    expect(codici.size, `no error codes found under ${SRC}`).toBeGreaterThan(90);
    for (const c of ["password_obbligatoria", "radici_stesso_nome", "voce_illeggibile", "thread_non_creato"])
      expect(codici.has(c), c).toBe(true);
  });

  it("each have a message of their own, or the internal error's", () => {
    const senza = [...codici].filter(([c]) => !con_testo(c) && !CODICI_INTERNI.has(c)).map(([c, dove]) => `${c} (${dove})`);
    expect(
      senza,
      'codes with no text: add "errore.<code>" to the three tables in ui/src/testi/, or the code to CODICI_INTERNI in ui/src/errori.tsx',
    ).toEqual([]);
  });

  it("have no text and no internal mark left over from a code the back end no longer writes", () => {
    const testi = Object.keys(TestiInterfaccia.en)
      .filter((k) => k.startsWith("errore.") && k !== "errore.interno")
      .map((k) => k.slice("errore.".length));
    const pagina = new Set(["risposta_non_valida"]);
    expect(testi.filter((c) => !codici.has(c))).toEqual([]);
    expect([...CODICI_INTERNI].filter((c) => !codici.has(c) && !pagina.has(c))).toEqual([]);
    expect([...CODICI_INTERNI].filter(con_testo), "internal and with a text of their own").toEqual([]);
  });

  it("show no code and no back-end wording on the page, in any language", () => {
    for (const lingua of ["en", "it", "es"] as const) {
      const t = traduttore(lingua);
      for (const c of codici.keys()) {
        const m = messaggio_errore(t, `${c}: C:\\qui\\app: dettaglio_del_back_end`);
        expect(m.testo, `${lingua} ${c}`).not.toMatch(/errore\.|dettaglio_del_back_end/);
        if (!CODICI_INTERNI.has(c)) expect(m.testo, `${lingua} ${c}`).not.toContain(c);
      }
    }
  });
});
