// Events of the real back end reach the page through the bridge's event stream.
import { writeFile, mkdir } from "node:fs/promises";
import path from "node:path";
import { attendi_evento, caso, invoca, vero } from "../arnese.mjs";

caso("progress records of an analysis arrive as export-avanzamento events", async (c) => {
  const ponte = await c.ponte();
  const radice = path.join(await c.cartella(), "progetto");
  await mkdir(path.join(radice, "src"), { recursive: true });
  for (let i = 0; i < 20; i++) await writeFile(path.join(radice, "src", `f${i}.txt`), "x".repeat(100 * i));
  const pagina = await c.pagina(ponte, { prova: { registra: ["export-avanzamento"] } });
  await pagina.waitForFunction(() => window.__parvexProva.eventi_aperti);
  const analisi = await invoca(ponte, "scansiona", { radici: [radice] });
  vero(Array.isArray(analisi) && analisi.length === 1, "one analysed root");
  const evento = await attendi_evento(pagina, "export-avanzamento", "p => p.fase === 'analisi'");
  const campi = Object.keys(evento.payload);
  vero(
    JSON.stringify(campi) ===
      JSON.stringify(["fase", "file", "bytes", "bytes_totali", "corrente", "file_totali", "bytes_file", "bytes_file_totali", "lavoro"]),
    `the record's fields: ${campi}`,
  );
});
