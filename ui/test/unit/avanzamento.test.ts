import { describe, expect, it } from "vitest";
import { aggiorna_riferimento, vista_avanzamento } from "../../src/avanzamento";
import type { Avanzamento } from "../../src/contratto";
import { traduttore } from "../../src/testi";

const t = traduttore("en");
const MiB = 1_048_576;

function record(campi: Partial<Avanzamento>): Avanzamento {
  return {
    fase: "archiviazione",
    file: 0,
    bytes: 0,
    bytes_totali: 0,
    corrente: "",
    file_totali: 0,
    bytes_file: 0,
    bytes_file_totali: 0,
    lavoro: "",
    ...campi,
  };
}

describe("vista_avanzamento", () => {
  it("without a record: the idle text, sliding bar, empty per-file place", () => {
    const v = vista_avanzamento(null, null, 0, t);
    expect(v).toMatchObject({ determinata: false, stato: "Creating the archive…", con_file: true, file_vuoto: true, corrente: "" });
  });

  it.each([
    ["chiusura", "Closing and encrypting the archive…"],
    ["controllo", "Checking the archive is whole…"],
    ["collegamenti", "Recreating the folder links…"],
  ])("phase %s shows only its text: no item, no per-file part", (fase, testo) => {
    const v = vista_avanzamento(record({ fase, corrente: "a\\b.txt", bytes: 5, bytes_totali: 10, bytes_file_totali: 9 * MiB }), null, 0, t);
    expect(v).toMatchObject({ determinata: false, stato: testo, corrente: "", con_file: false });
  });

  it("phase analisi counts files, keeps the item, slides, has no per-file part", () => {
    const v = vista_avanzamento(record({ fase: "analisi", file: 1200, corrente: "C:\\p\\x", bytes_totali: 99 }), null, 0, t);
    expect(v).toMatchObject({ determinata: false, stato: "Reading the disk… · 1200 files", corrente: "C:\\p\\x", con_file: false });
  });

  it("archiviazione without a byte total is the idle text with the sliding bar", () => {
    const v = vista_avanzamento(record({ file: 3 }), null, 0, t);
    expect(v).toMatchObject({ determinata: false, stato: "Creating the archive…", con_file: true });
  });

  it("determinate: percent, files of total, sizes", () => {
    const v = vista_avanzamento(record({ file: 12, file_totali: 40, bytes: 512 * 1024, bytes_totali: 2 * MiB }), null, 0, t);
    expect(v.determinata).toBe(true);
    expect(v.percento).toBe(25);
    expect(v.stato).toBe("25% · 12 / 40 files · 512 KB / 2.0 MB");
  });

  it("any other phase word with a total is shown by its numbers", () => {
    const v = vista_avanzamento(record({ fase: "estrazione", file: 1, bytes: 1, bytes_totali: 3 }), null, 0, t);
    expect(v.stato).toBe("33% · 1 file · 1 B / 3 B");
  });

  it.each([
    ["en", 1, 0, "1 file"],
    ["en", 0, 1, "0 / 1 file"],
    ["en", 3, 2083, "3 / 2083 files"],
    ["it", 1, 0, "1 file"],
    ["es", 1, 0, "1 archivo"],
    ["es", 2, 0, "2 archivos"],
    ["es", 0, 1, "0 / 1 archivo"],
  ] as const)("%s: %i done of %i reads %j, one is singular", (lingua, file, file_totali, atteso) => {
    const v = vista_avanzamento(record({ file, file_totali, bytes: 1, bytes_totali: 2 }), null, 0, traduttore(lingua));
    expect(v.stato.split(" · ")[1]).toBe(atteso);
  });

  it("closes with the text its job is given: an archive in the clear, a mirror", () => {
    const chiusura = record({ fase: "chiusura", bytes_totali: 5 });
    expect(vista_avanzamento(chiusura, null, 0, t).stato).toBe("Closing and encrypting the archive…");
    expect(vista_avanzamento(chiusura, null, 0, t, "export.chiusura.chiaro").stato).toBe("Closing the archive…");
    expect(vista_avanzamento(chiusura, null, 0, traduttore("es"), "export.chiusura.chiaro").stato).toBe("Cerrando el archivo…");
  });

  it("file_totali 0 shows the count alone; bytes above the total read 100% with no time left", () => {
    const rif = { fase: "archiviazione", istante: 0, bytes: 0 };
    const v = vista_avanzamento(record({ file: 7, bytes: 300, bytes_totali: 200 }), rif, 60_000, t);
    expect(v.percento).toBe(100);
    expect(v.stato).toBe("100% · 7 files · 300 B / 200 B");
  });

  it("time left: nothing in the first 6 seconds, the average speed after", () => {
    const rif = { fase: "archiviazione", istante: 1_000, bytes: 0 };
    const a = record({ file: 1, bytes: 100 * MiB, bytes_totali: 1000 * MiB });
    expect(vista_avanzamento(a, rif, 1_000 + 6_000, t).stato).not.toContain("~");
    expect(vista_avanzamento(a, rif, 1_000 + 10_000, t).stato).toBe("10% · 1 file · 100.0 MB / 1000.0 MB · ~2 min");
  });

  it("no time left when nothing was gained since the phase began", () => {
    const rif = { fase: "archiviazione", istante: 0, bytes: 50 };
    expect(vista_avanzamento(record({ bytes: 50, bytes_totali: 100 }), rif, 60_000, t).stato).toBe("50% · 0 files · 50 B / 100 B");
  });

  it("the per-file part: empty place without a file size, percent and sizes with one", () => {
    expect(vista_avanzamento(record({ bytes: 1, bytes_totali: 2 }), null, 0, t)).toMatchObject({ con_file: true, file_vuoto: true });
    const v = vista_avanzamento(record({ bytes: 1, bytes_totali: 2, bytes_file: 10 * MiB, bytes_file_totali: 40 * MiB }), null, 0, t);
    expect(v).toMatchObject({ file_vuoto: false, percento_file: 25 });
    expect(v.riga_file).toBe("this file · 25% · 10.0 MB / 40.0 MB");
  });
});

describe("aggiorna_riferimento", () => {
  it("starts at the first record, keeps it within the phase, restarts on a new phase", () => {
    let r = aggiorna_riferimento(null, null, 5);
    expect(r).toBeNull();
    r = aggiorna_riferimento(r, record({ fase: "analisi", bytes: 3 }), 10);
    expect(r).toEqual({ fase: "analisi", istante: 10, bytes: 3 });
    r = aggiorna_riferimento(r, record({ fase: "analisi", bytes: 90 }), 20);
    expect(r).toEqual({ fase: "analisi", istante: 10, bytes: 3 });
    r = aggiorna_riferimento(r, record({ fase: "archiviazione", bytes: 7 }), 30);
    expect(r).toEqual({ fase: "archiviazione", istante: 30, bytes: 7 });
    expect(aggiorna_riferimento(r, null, 40)).toBe(r);
  });
});
