// The card of a large archive on the open and restore screens: the longest
// task of the page while it is built, against one JSON.parse of the same
// answer. Run by bench/scheda.sh, which makes the archive.
import http from "node:http";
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
  const corpo = Buffer.from(await r.text());
  // The answer as a network brings it, in pieces (the bridge answers a
  // client that accepts brotli compressed, which for tens of megabytes takes
  // minutes: it is served from here instead).
  const server = http.createServer(async (_q, s) => {
    s.writeHead(200, { "Content-Type": "application/json" });
    for (let i = 0; i < corpo.length; i += 65536)
      if (!s.write(corpo.subarray(i, i + 65536))) await new Promise((f) => s.once("drain", f));
    s.end();
  });
  await new Promise((f) => server.listen(0, "127.0.0.1", f));
  try {
    await invoca(ponte, "scegli_portable", { lingua: "en" });
    const pagina = await c.pagina(ponte, {
      prima: (p) =>
        p.route("**/ponte/invoca", (rotta) =>
          rotta.request().postDataJSON()?.comando === "ispeziona_archivio"
            ? rotta.continue({ url: `http://127.0.0.1:${server.address().port}/` })
            : rotta.continue(),
        ),
    });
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
    }, corpo.toString());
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
  } finally {
    server.close();
  }
});

const falliti = await esegui_tutti();
process.exit(falliti === 0 && !oltre ? 0 : 1);
