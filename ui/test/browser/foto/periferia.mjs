// Screenshots of the open, restore and set-up screens, the first-run wizard
// and the settings screen, in each language.
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { caso, invoca, risposte_dialogo, SCHERMATE } from "../arnese.mjs";
import { esporta, PASSWORD, progetto } from "../archivi.mjs";
import { certificati, server_versioni } from "../aggiornamenti.mjs";

const LINGUE = { en: "en-US", it: "it-IT", es: "es-ES" };

async function foto(pagina, nome) {
  await pagina.evaluate(() => document.fonts.ready);
  await pagina.screenshot({ path: path.join(SCHERMATE, `${nome}.png`), fullPage: true });
}

async function pronta(c, ponte, codice, etichetta) {
  await invoca(ponte, "scegli_portable", { lingua: codice });
  const pagina = await c.pagina(ponte, { lingua: etichetta });
  await pagina.waitForSelector(".modo.evidenza");
  return pagina;
}

const apri_da_home = (pagina, n) => pagina.locator(".azioni-archivio button").nth(n).click();

async function leggi(pagina, archivio, password) {
  await risposte_dialogo(pagina, [archivio]);
  await pagina.locator(".campo button.secondario").first().click();
  if (password) await pagina.fill("input[type=password]", password);
  await pagina.locator("main section button.primario").first().click();
  await pagina.waitForSelector(".dettaglio");
}

async function destinazione(pagina, cartella) {
  await risposte_dialogo(pagina, [cartella]);
  await pagina.locator(".campo button.secondario").nth(1).click();
  await pagina.waitForFunction((d) => [...document.querySelectorAll("input")].some((i) => i.value === d), cartella);
  await pagina.waitForTimeout(300);
}

for (const [codice, etichetta] of Object.entries(LINGUE)) {
  caso(`open and restore ${codice}`, async (c) => {
    const ponte = await c.ponte();
    const base = await c.cartella();
    const p = await progetto(ponte, base, { memoria: true, progetti: true });
    const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"));
    const pagina = await pronta(c, ponte, codice, etichetta);
    await apri_da_home(pagina, 0);
    await risposte_dialogo(pagina, [archivio]);
    await pagina.locator(".campo button.secondario").first().click();
    await pagina.fill("input[type=password]", PASSWORD);
    await pagina.locator("main button.primario").click();
    await pagina.waitForSelector(".dettaglio");
    await foto(pagina, `apri-${codice}`);

    await pagina.locator("main section:last-of-type button.secondario").click();
    await pagina.fill("input[type=password]", PASSWORD);
    await pagina.locator("main section button.primario").first().click();
    await pagina.waitForSelector(".dettaglio");
    await destinazione(pagina, p.origine);
    await pagina.locator(".flag").nth(0).click();
    await pagina.locator(".flag").nth(1).click();
    await pagina.locator("main button.primario").last().click();
    await pagina.waitForSelector(".conferma");
    await foto(pagina, `ripristina-${codice}`);
    await pagina.locator(".conferma button.primario").click();
    await pagina.waitForSelector(".esito-ok, .passo-dip");
    await foto(pagina, `ripristina-esito-${codice}`);
  });

  caso(`set up ${codice}`, async (c) => {
    const ponte = await c.ponte();
    const base = await c.cartella();
    const p = await progetto(ponte, base, { progetti: true });
    await writeFile(path.join(p.radice, "Cargo.toml"), "[package]\nname = \"lavoro\"\n");
    const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"));
    const pagina = await pronta(c, ponte, codice, etichetta);
    await apri_da_home(pagina, 2);
    await leggi(pagina, archivio, PASSWORD);
    await pagina.waitForSelector(".programma .mini, .programma .esito-ok");
    await destinazione(pagina, path.join(base, "nuovo"));
    await foto(pagina, `impianta-${codice}`);
    await pagina.locator("main button.primario").last().click();
    await pagina.waitForSelector(".passo-dip");
    await foto(pagina, `impianta-esito-${codice}`);
  });

  caso(`wizard ${codice}`, async (c) => {
    const ponte = await c.ponte();
    const pagina = await c.pagina(ponte, { lingua: etichetta, larghezza: 460, altezza: 545 });
    await pagina.waitForSelector(".lingue.grandi");
    await foto(pagina, `benvenuto-lingua-${codice}`);
    await pagina.locator("main.procedura button.primario").click();
    await pagina.waitForSelector(".scelte");
    await foto(pagina, `benvenuto-come-${codice}`);
    await pagina.locator(".scelte .modo.evidenza").click();
    await pagina.locator(".flag").nth(1).click();
    await foto(pagina, `benvenuto-conferma-${codice}`);
    await pagina.locator(".riga button.primario").click();
    await pagina.waitForSelector("h2.ok");
    await foto(pagina, `benvenuto-finito-${codice}`);
  });

  caso(`settings ${codice}`, async (c) => {
    const cert = certificati(await c.cartella());
    const { s, url } = await server_versioni(cert);
    const ponte = await c.ponte({
      argomenti: ["--aggiornamenti", url, "--certificati", cert.ca],
      ambiente: { no_proxy: "127.0.0.1", NO_PROXY: "127.0.0.1" },
    });
    const pagina = await pronta(c, ponte, codice, etichetta);
    await pagina.locator(".comandi-testata .ingranaggio").last().click();
    await pagina.waitForSelector(".scheda-versione .grande:not(:text('…'))");
    await pagina.waitForSelector(".scheda-versione .allarme");
    s.close();
    await pagina.locator(".avanzate summary").click();
    await pagina.locator(".avanzate button.secondario").click();
    await pagina.waitForSelector(".log-voce");
    await foto(pagina, `impostazioni-${codice}`);
  });
}
