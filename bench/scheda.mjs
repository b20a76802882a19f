// The card of a large archive on the open and restore screens: the longest
// task of the page while it is built, against one JSON.parse of the same
// answer. Run by bench/scheda.sh, which makes the archive.
import { caso, esegui_tutti, invoca, risposte_dialogo } from "../ui/test/browser/arnese.mjs";

const ARCHIVIO = process.argv[2];
const OBIETTIVO_MS = 200;
let oltre = false;

caso("the card of a large archive", async (c) => {
  const ponte = await c.ponte();
  const r = await fetch(`${ponte.origine}/ponte/invoca`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Gettone": ponte.gettone },
    body: JSON.stringify({ comando: "ispeziona_archivio", argomenti: { archivio: ARCHIVIO, password: "" } }),
  });
  const corpo = await r.text();
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte);
  await pagina.waitForSelector(".modo.evidenza");
  await pagina.evaluate(() => {
    window.__lunghi = [];
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__lunghi.push(e.duration);
    }).observe({ type: "longtask" });
  });
  const riferimento = await pagina.evaluate(async (testo) => {
    await new Promise((f) => setTimeout(f, 200));
    window.__lunghi = [];
    JSON.parse(testo);
    await new Promise((f) => setTimeout(f, 200));
    return Math.max(0, ...window.__lunghi);
  }, corpo);
  console.log(`answer ${(corpo.length / 2 ** 20).toFixed(1)} MiB; one JSON.parse of it: a task of ${riferimento.toFixed(0)} ms`);
  for (const [schermo, leggi] of [
    ["Open a backup", "Open"],
    ["Restore a backup", "Read the archive"],
  ]) {
    await pagina.getByRole("button", { name: schermo, exact: true }).click();
    await risposte_dialogo(pagina, [ARCHIVIO]);
    await pagina.getByRole("button", { name: "Choose…" }).first().click();
    await pagina.evaluate(() => (window.__lunghi = []));
    const t0 = Date.now();
    await pagina.getByRole("button", { name: leggi, exact: true }).click();
    await pagina.waitForSelector("h3:text(\"What's inside\")", { timeout: 120000 });
    const ms = Date.now() - t0;
    await pagina.waitForTimeout(500);
    const piu_lungo = await pagina.evaluate(() => Math.max(0, ...window.__lunghi));
    const entro = piu_lungo <= OBIETTIVO_MS;
    oltre ||= !entro;
    console.log(
      `${schermo}: the card in ${ms} ms, longest task ${piu_lungo.toFixed(0)} ms ` +
        `(${(piu_lungo / riferimento).toFixed(2)} of one JSON.parse; goal <= ${OBIETTIVO_MS} ms: ${entro ? "sì" : "NO"})`,
    );
    await pagina.getByText("Back", { exact: true }).click();
  }
});

const falliti = await esegui_tutti();
process.exit(falliti === 0 && !oltre ? 0 : 1);
