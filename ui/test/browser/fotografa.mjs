// Screenshots of the home screen and the archive chooser in each language, at
// widths below and above the style sheet's breakpoint, into schermate/.
//   node test/browser/fotografa.mjs
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { caso, esegui_tutti, invoca, SCHERMATE } from "./arnese.mjs";

await mkdir(SCHERMATE, { recursive: true });

const LINGUE = { en: "en-US", it: "it-IT", es: "es-ES" };
const LARGHEZZE = [[900, 760], [1280, 800]];

for (const [codice, etichetta] of Object.entries(LINGUE)) {
  caso(`home ${codice}`, async (c) => {
    const ponte = await c.ponte();
    await invoca(ponte, "scegli_portable", { lingua: codice });
    for (const [larghezza, altezza] of LARGHEZZE) {
      const pagina = await c.pagina(ponte, { lingua: etichetta, larghezza, altezza });
      await pagina.waitForSelector(".modo.evidenza");
      await pagina.evaluate(() => document.fonts.ready);
      await pagina.screenshot({ path: path.join(SCHERMATE, `home-${codice}-${larghezza}.png`) });
      await pagina.click(".altri summary");
      await pagina.screenshot({ path: path.join(SCHERMATE, `home-${codice}-${larghezza}-altri.png`) });
    }
  });
  caso(`chooser ${codice}`, async (c) => {
    const ponte = await c.ponte();
    await invoca(ponte, "scegli_portable", { lingua: codice });
    for (const [larghezza, altezza] of [[470, 640], [1280, 800]]) {
      const pagina = await c.pagina(ponte, {
        lingua: etichetta,
        larghezza,
        altezza,
        archivio: "C:\\Users\\anna\\Documents\\archivi\\lavoro_2026-03-14_18-30.age",
      });
      await pagina.waitForSelector(".procedura");
      await pagina.evaluate(() => document.fonts.ready);
      await pagina.screenshot({ path: path.join(SCHERMATE, `scelta-${codice}-${larghezza}.png`) });
    }
  });
}

process.exit((await esegui_tutti()) === 0 ? 0 : 1);
