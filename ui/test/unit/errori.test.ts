import { describe, expect, it } from "vitest";
import { testo_errore } from "../../src/errori";

describe("testo_errore", () => {
  it.each([
    ["en", "archivio_non_apribile: No such file or directory (os error 2)", "The archive can't be opened."],
    ["it", "archivio_non_apribile: Accesso negato", "L'archivio non si apre."],
    ["es", "destinazione_non_scrivibile: D:\\x", "No se puede escribir en ese destino."],
    ["en", "archivio_non_valido   : firma sconosciuta", "This isn't a Parvex archive."],
    ["en", "  password_obbligatoria", "A password is required."],
    ["en", "manifesto_mancante", "The archive has no manifest: it's incomplete or was created by a different version."],
    ["it", "password_errata_o_archivio_corrotto", "Password sbagliata, oppure l'archivio è danneggiato. Il formato non permette di distinguerli."],
    ["en", "anello_mancante: base-2026.age", "anello_mancante: base-2026.age"],
    ["en", "base_non_e_un_pieno", "base_non_e_un_pieno"],
    ["en", "  codice_ignoto : x  ", "  codice_ignoto : x  "],
    ["en", "", ""],
    ["en", "Command versione  not found", "Command versione  not found"],
  ])("%s, %j shows %j", (lingua, errore, atteso) => {
    expect(testo_errore(lingua, errore)).toBe(atteso);
  });
});
