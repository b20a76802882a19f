// Every screen by keyboard and screen reader: axe-core finds nothing on any
// screen at rest (and no endless animation runs there), the document's
// language follows the interface's, the log scrolls by keyboard, the remove
// buttons say what they remove, and a job's outcome is announced and takes
// the focus.
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { a_riposo, caso, invoca, risposte_dialogo, uguale, vero } from "../arnese.mjs";
import { esporta as esporta_archivio, PASSWORD, progetto } from "../archivi.mjs";
import { aggiungi_cartella, albero, apri_schermata, progetto_completo } from "../progetti.mjs";

const LINGUE = { en: "en-US", it: "it-IT", es: "es-ES" };

/** The document's language once it is `attesa`, or what it is after 10 s: it follows the screen in an effect, after a paint. */
async function lingua_documento(pagina, attesa) {
  await pagina
    .waitForFunction((l) => document.documentElement.lang === l, attesa, { timeout: 10000 })
    .catch(() => {});
  return pagina.evaluate(() => document.documentElement.lang);
}

/** Waits until the live region says `testo` (the region fills a moment after an outcome). */
async function annunciato(pagina, testo) {
  await pagina.waitForFunction(
    (t) => document.querySelector('[role="status"][aria-live="polite"]')?.textContent === t,
    testo,
  );
}

const a_fuoco = (pagina) =>
  pagina.evaluate(() => {
    const e = document.activeElement;
    return e ? `${e.tagName.toLowerCase()}${e.className ? "." + e.className.split(" ").join(".") : ""}: ${e.textContent}` : "";
  });

for (const [codice, etichetta] of Object.entries(LINGUE)) {
  caso(`accessibility (${codice}): the first run, each step`, async (c) => {
    const ponte = await c.ponte();
    const pagina = await c.pagina(ponte, { lingua: etichetta, larghezza: 460, altezza: 545 });
    await pagina.waitForSelector("main.procedura .lingue");
    uguale(await lingua_documento(pagina, codice), codice, "the document's language");
    await a_riposo(pagina, "first run, language");
    await pagina.locator("main.procedura button.primario").click();
    await pagina.waitForSelector(".scelte .modo.evidenza");
    await a_riposo(pagina, "first run, how");
    await pagina.locator(".scelte .modo.evidenza").click();
    await pagina.waitForSelector("main.procedura ul.passi");
    await a_riposo(pagina, "first run, confirm");
  });

  caso(`accessibility (${codice}): home, chooser and settings with the log`, async (c) => {
    const ponte = await c.ponte();
    await invoca(ponte, "scegli_portable", { lingua: codice });
    const pagina = await c.pagina(ponte, { lingua: etichetta });
    await pagina.waitForSelector(".modo.evidenza");
    uguale(await lingua_documento(pagina, codice), codice, "the document's language");
    await a_riposo(pagina, "home");
    await pagina.click(".altri summary");
    await a_riposo(pagina, "home, other backup types");

    await pagina.locator(".comandi-testata .ingranaggio").click();
    await pagina.waitForSelector(".scheda-versione .grande:text('v1.1.1')");
    await pagina.click("details.avanzate summary");
    await pagina.locator("details.avanzate button.secondario").click();
    const voci = pagina.locator(".log-voci");
    await voci.waitFor();
    await a_riposo(pagina, "settings with the log");
    // the log's box is reached by Tab from the toolbar's last button, and named
    await pagina.locator(".log-barra .mini").last().focus();
    await pagina.keyboard.press("Tab");
    vero(await voci.evaluate((v) => document.activeElement === v), `Tab reaches the log, not ${await a_fuoco(pagina)}`);
    uguale(await voci.getAttribute("role"), "region");
    vero((await voci.getAttribute("aria-label")) !== "", "the log's box has a name");
    // a language chosen here changes the document's language too
    const altra = codice === "en" ? "es" : "en";
    await pagina.locator(".lingue .lingua", { hasText: altra.toUpperCase() }).click();
    uguale(await lingua_documento(pagina, altra), altra, "after a change of language");

    const scelta = await c.pagina(ponte, {
      lingua: etichetta,
      larghezza: 470,
      altezza: 640,
      archivio: "C:\\Users\\anna\\Documents\\archivi\\lavoro_2026-03-14_18-30.age",
    });
    await scelta.waitForSelector("main.procedura .modi.colonna");
    await a_riposo(scelta, "chooser");
  });
}

caso("accessibility: the export screens, the analysis announced, the result announced and focused", async (c) => {
  const base = await c.cartella();
  const cartella = await progetto_completo(base);
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const { pagina, ponte } = await apri_schermata(c, base, "intelligente");
  await a_riposo(pagina, "smart export, empty");
  await aggiungi_cartella(pagina, cartella);
  uguale(await pagina.locator(".elenco li button").getAttribute("aria-label"), `Remove ${cartella}`);
  await pagina.getByRole("button", { name: "Analyse" }).click();
  await pagina.locator(".cartella").waitFor();
  await annunciato(pagina, "What Parvex found");
  vero((await a_fuoco(pagina)).startsWith("h3: What Parvex found"), await a_fuoco(pagina));
  await a_riposo(pagina, "smart export, analysed");

  await risposte_dialogo(pagina, [archivi]);
  await pagina.locator("section", { hasText: "Create the backup" }).locator(".riga button.secondario").click();
  await pagina.locator("input[type=password]").nth(0).fill(PASSWORD);
  await pagina.locator("input[type=password]").nth(1).fill(PASSWORD);
  await pagina.getByRole("button", { name: "Back up" }).click();
  const titolo = pagina.locator("h2.ok");
  await titolo.waitFor({ timeout: 60000 });
  const riepilogo = await pagina.locator("p.grande").textContent();
  await annunciato(pagina, `Backup created. ${riepilogo}`);
  vero(await titolo.evaluate((h) => document.activeElement === h), `the result takes the focus, not ${await a_fuoco(pagina)}`);
  await a_riposo(pagina, "smart export, result");

  for (const modo of ["completo", "differenziale"]) {
    const { pagina: p } = await apri_schermata(c, base, modo);
    await aggiungi_cartella(p, cartella);
    await a_riposo(p, `${modo}, with a folder`);
  }
  void ponte;
});

caso("accessibility: the mirror, its preview and its result", async (c) => {
  const base = await c.cartella();
  const sorgente = await albero(path.join(base, "lavoro"), { "a.txt": "a", "sub/b.txt": "bb" });
  await albero(path.join(base, "copia", "lavoro"), { "vecchio.txt": "x" });
  const { pagina } = await apri_schermata(c, base, "specchio");
  await a_riposo(pagina, "mirror, empty");
  await aggiungi_cartella(pagina, sorgente);
  await risposte_dialogo(pagina, [path.join(base, "copia")]);
  await pagina.locator(".riga button.secondario").click();
  await pagina.waitForFunction((v) => document.querySelector(".riga input").value === v, path.join(base, "copia"));
  await pagina.locator("button.primario").first().click();
  await pagina.locator("section", { hasText: "What would happen" }).waitFor();
  await annunciato(pagina, "What would happen: 2 new, 0 updated, 0 unchanged, 3 B");
  await a_riposo(pagina, "mirror, preview");
  await pagina.getByRole("button", { name: "Mirror now" }).click();
  const titolo = pagina.locator("h2.titolo-argento");
  await titolo.waitFor();
  await annunciato(pagina, "Mirror updated. 2 copied, 1 deleted");
  vero(await titolo.evaluate((h) => document.activeElement === h), "the result takes the focus");
  await a_riposo(pagina, "mirror, result");
});

caso("accessibility: open and restore, an error and a result announced and focused", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base, { memoria: true });
  const archivio = await esporta_archivio(ponte, [p.radice], path.join(base, "archivi"));
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte);
  await pagina.waitForSelector(".modo.evidenza");

  await pagina.getByRole("button", { name: "Open a backup", exact: true }).click();
  await a_riposo(pagina, "open, empty");
  await risposte_dialogo(pagina, [archivio]);
  await pagina.getByRole("button", { name: "Choose…" }).click();
  await pagina.fill("input[type=password]", "sbagliata");
  await pagina.getByRole("button", { name: "Open", exact: true }).click();
  const errore = pagina.locator("p.allarme");
  await errore.waitFor();
  const messaggio = "Wrong password, or the archive is damaged. The format can't tell those apart.";
  await annunciato(pagina, messaggio);
  vero(await errore.evaluate((e) => document.activeElement === e), "the error takes the focus");
  await a_riposo(pagina, "open, wrong password");
  await pagina.fill("input[type=password]", PASSWORD);
  await pagina.getByRole("button", { name: "Open", exact: true }).click();
  await pagina.waitForSelector("text=What's inside");
  await annunciato(pagina, `What's inside: ${await pagina.locator(".dettaglio span").first().textContent()}`);
  await a_riposo(pagina, "open, the card");

  await pagina.getByRole("button", { name: "Restore this backup…" }).click();
  await pagina.waitForSelector("h2:text('Restore a backup')");
  await pagina.fill("input[type=password]", PASSWORD);
  await pagina.getByRole("button", { name: "Read the archive" }).click();
  await pagina.waitForSelector("text=What's inside");
  await risposte_dialogo(pagina, [path.join(base, "qui")]);
  await pagina.getByRole("button", { name: "Choose…" }).nth(1).click();
  await pagina.waitForSelector("button:text('Restore now'):enabled");
  await a_riposo(pagina, "restore, ready");
  await pagina.getByRole("button", { name: "Restore now" }).click();
  const titolo = pagina.locator("h2.titolo-argento");
  await titolo.waitFor();
  await pagina.waitForSelector("text=Ready: the project has everything it needs to run.");
  vero(await titolo.evaluate((h) => document.activeElement === h), "the result takes the focus");
  await a_riposo(pagina, "restore, result");

  await pagina.locator("main button.secondario", { hasText: "Back" }).click();
  await pagina.getByRole("button", { name: "Set up on a new PC", exact: true }).click();
  await risposte_dialogo(pagina, [archivio]);
  await pagina.getByRole("button", { name: "Choose…" }).click();
  await pagina.fill("input[type=password]", PASSWORD);
  await pagina.getByRole("button", { name: "Read the archive" }).click();
  await pagina.waitForSelector("text=What's inside");
  await a_riposo(pagina, "set up, read");
});
