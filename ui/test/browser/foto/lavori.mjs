// Screenshots of a job's progress held still, the replace confirmation and
// the set-up card's winget command, in each language, narrow and wide.
import { chmod, mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { attendi_evento, caso, invoca, risposte_dialogo, SCHERMATE } from "../arnese.mjs";
import { esporta, PASSWORD, progetto } from "../archivi.mjs";

const LINGUE = { en: "en-US", it: "it-IT", es: "es-ES" };
const LARGHEZZE = [[470, 800], [1400, 900]];

async function foto(pagina, nome) {
  await pagina.evaluate(() => document.fonts.ready);
  await pagina.screenshot({ path: path.join(SCHERMATE, `${nome}.png`), fullPage: true });
}

async function leggi(pagina, n, archivio) {
  await pagina.locator(".azioni-archivio button").nth(n).click();
  await risposte_dialogo(pagina, [archivio]);
  await pagina.locator(".campo button.secondario").first().click();
  await pagina.fill("input[type=password]", PASSWORD);
  await pagina.locator("main section button.primario").first().click();
  await pagina.waitForSelector(".dettaglio");
}

for (const [codice, etichetta] of Object.entries(LINGUE)) {
  caso(`jobs ${codice}`, async (c) => {
    // A git that never answers for the folder "fermo": the export's analysis
    // stays on screen for as long as the picture takes.
    const attrezzi = await c.cartella();
    const bin = path.join(attrezzi, "bin");
    await mkdir(bin);
    await writeFile(path.join(bin, "git"), `#!/bin/sh\ncase "$PWD" in *fermo*) exec /bin/sleep 100 ;; esac\nexit 128\n`);
    await chmod(path.join(bin, "git"), 0o755);
    const ponte = await c.ponte({ ambiente: { PATH: bin } });
    const base = await c.cartella();
    const p = await progetto(ponte, base, { progetti: true });
    const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"));
    await invoca(ponte, "scegli_portable", { lingua: codice });
    for (const [larghezza, altezza] of LARGHEZZE) {
      const pagina = await c.pagina(ponte, { lingua: etichetta, larghezza, altezza });
      await pagina.waitForSelector(".modo.evidenza");
      await leggi(pagina, 0 + 1, archivio);
      await risposte_dialogo(pagina, [p.origine]);
      await pagina.locator(".campo button.secondario").nth(1).click();
      await pagina.waitForFunction((d) => [...document.querySelectorAll("input")].some((i) => i.value === d), p.origine);
      await pagina.waitForTimeout(300);
      await pagina.locator(".flag").nth(0).click();
      await pagina.locator("main button.primario").last().click();
      await pagina.waitForSelector('[role="alertdialog"]');
      await foto(pagina, `conferma-${codice}-${larghezza}`);

      const impianta = await c.pagina(ponte, { lingua: etichetta, larghezza, altezza });
      await impianta.waitForSelector(".modo.evidenza");
      await leggi(impianta, 2, archivio);
      await impianta.waitForSelector(".programma .mini");
      await impianta.locator(".programma").first().scrollIntoViewIfNeeded();
      await foto(impianta, `impianta-${codice}-${larghezza}`);

      const fermo = path.join(base, "fermo");
      await mkdir(path.join(fermo, ".git"), { recursive: true });
      await writeFile(path.join(fermo, "a.txt"), "a\n");
      const analisi = await c.pagina(ponte, { lingua: etichetta, larghezza, altezza });
      await analisi.waitForSelector(".modo.evidenza");
      await analisi.locator(".modo.evidenza").click();
      await analisi.waitForFunction(() => window.__parvexProva.eventi_aperti === true);
      await risposte_dialogo(analisi, [fermo]);
      await analisi.locator("section").first().locator("button.secondario").click();
      await analisi.locator("section").first().locator("button.primario").click();
      await attendi_evento(analisi, "export-avanzamento", "p => p.fase === 'analisi'");
      await analisi.locator('[role="progressbar"]').waitFor();
      await analisi.waitForTimeout(300);
      await foto(analisi, `analisi-${codice}-${larghezza}`);
      await invoca(ponte, "ferma_lavoro");
    }
  });
}
