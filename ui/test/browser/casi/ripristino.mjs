// The open screen and the restore screen on the real back end: archives
// written by the export command, encrypted and plain, with links and the
// assistant's memory; replacing asks once more, naming what it deletes.
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, readlinkSync } from "node:fs";
import { mkdir, readdir, readFile, rename, rm, symlink, writeFile } from "node:fs/promises";
import path from "node:path";
import { attendi_evento, caso, invoca, risposte_dialogo, SCHERMATE, uguale, vero } from "../arnese.mjs";
import { chiave_memoria, esporta, PASSWORD, progetto } from "../archivi.mjs";

async function pagina_pronta(c, ponte) {
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte);
  await pagina.waitForSelector(".modo.evidenza");
  return pagina;
}

const bottone = (pagina, testo) => pagina.getByRole("button", { name: testo, exact: true });

async function leggi_archivio(pagina, password) {
  await pagina.fill("input[type=password]", password);
  await bottone(pagina, "Read the archive").click();
  await pagina.waitForSelector("text=What's inside");
}

async function scegli_destinazione(pagina, cartella) {
  await risposte_dialogo(pagina, [cartella]);
  // the archive's "Choose…" is the first, the destination's the second
  await pagina.getByRole("button", { name: "Choose…" }).nth(1).click();
  await pagina.waitForFunction((d) => [...document.querySelectorAll("input")].some((i) => i.value === d), cartella);
  await pagina.waitForSelector("text=Checking what's already there…", { state: "detached" });
}

caso("open an encrypted archive, restore it with its links and memory, then replace after a second yes", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base, { memoria: true });
  const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"));
  const pagina = await pagina_pronta(c, ponte);

  await bottone(pagina, "Open a backup").click();
  await risposte_dialogo(pagina, [archivio]);
  await bottone(pagina, "Choose…").click();
  const dialoghi = await pagina.evaluate(() => window.__parvexProva.dialoghi);
  uguale(dialoghi[0].filtri, [{ nome: "Parvex", estensioni: ["age", "tar.gz"] }], "the picker's filter");
  vero(await bottone(pagina, "Open").isDisabled(), "an encrypted archive needs a password");
  await pagina.fill("input[type=password]", "sbagliata");
  await bottone(pagina, "Open").click();
  await pagina.waitForSelector("p.allarme");
  uguale(await pagina.locator("p.allarme").textContent(), "Wrong password, or the archive is damaged. The format can't tell those apart.");
  await pagina.fill("input[type=password]", PASSWORD);
  await bottone(pagina, "Open").click();
  await pagina.waitForSelector("text=What's inside");
  uguale(await pagina.locator(".blocco .riga-fine").first().textContent(), `lavoro ← ${p.radice}`);
  uguale(await pagina.locator(".blocco .origine").allTextContents(), [
    "relativa → condivisa",
    `collegata → ${path.join(p.radice, "condivisa")}`,
  ]);
  // a character more in the password drops the card at once
  await pagina.type("input[type=password]", "x");
  uguale(await pagina.locator("text=What's inside").count(), 0, "card after a change");
  await pagina.fill("input[type=password]", PASSWORD);
  await bottone(pagina, "Open").click();
  await bottone(pagina, "Restore this backup…").click();

  // the archive comes along, the password does not
  await pagina.waitForSelector("h2:text('Restore a backup')");
  uguale(await pagina.inputValue("input[type=text] >> nth=0"), archivio);
  uguale(await pagina.inputValue("input[type=password]"), "");
  await leggi_archivio(pagina, PASSWORD);
  uguale(await pagina.locator(".percorso.forte").first().textContent(), p.origine, "where it came from");
  vero(await bottone(pagina, "Restore now").isDisabled(), "no destination yet");
  uguale(await pagina.locator("text=Choose where to restore and this will show what would be overwritten.").count(), 1);

  const destinazione = path.join(base, "qui");
  // The memory goes back under the key of the folder the project is restored to.
  const memoria_qui = path.join(path.dirname(p.cartella_memoria), chiave_memoria(path.join(destinazione, "lavoro")));
  await mkdir(memoria_qui, { recursive: true });
  await writeFile(path.join(memoria_qui, "appunti.md"), "cambiato\n");
  await scegli_destinazione(pagina, destinazione);
  uguale(await pagina.locator("text=Nothing would be overwritten.").count(), 1);
  await pagina.getByText("Also restore the assistant's memory").click();
  uguale(await pagina.locator("p.allarme.percorso").allTextContents(), [memoria_qui], "memory that would be overwritten");

  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  await attendi_evento(pagina, "import-avanzamento", "p => p.fase === 'collegamenti'");
  uguale(await pagina.locator("p.grande").textContent(), "3 files", "two files and the memory note");
  const collegata = path.join(destinazione, "lavoro", "collegata");
  const relativa = path.join(destinazione, "lavoro", "relativa");
  // the relative link comes back relative, to the same folder
  uguale(await pagina.locator(".blocco:has(h3:text('Links recreated')) code").allTextContents(), [
    `${relativa} → condivisa`,
    `${collegata} → ${path.join(destinazione, "lavoro", "condivisa")}`,
  ]);
  uguale(await pagina.locator("h3:text('Links that failed')").count(), 0, "no link failed");
  uguale(await pagina.locator(".elenco li").allTextContents(), [
    "Sign in again to the assistants you use (Claude Code, Codex and the like)",
    "GitHub credentials: they live in Windows Credential Manager, not in the folders: your first push will ask for them",
  ]);
  await pagina.waitForSelector("text=Ready: the project has everything it needs to run.");
  vero(lstatSync(collegata).isSymbolicLink() && readlinkSync(collegata) === path.join(destinazione, "lavoro", "condivisa"), "link on disk");
  vero(lstatSync(relativa).isSymbolicLink() && readlinkSync(relativa) === "condivisa", "relative link on disk");
  vero(existsSync(path.join(relativa, "dati.txt")), "and it leads to the restored folder");
  vero(existsSync(path.join(destinazione, "lavoro", "leggimi.txt")), "file on disk");
  uguale(await readFile(path.join(memoria_qui, "appunti.md"), "utf8"), "# ricordi\n", "the memory under the new key");

  // Again into the same folder: the root is there now.
  await pagina.locator("main button.secondario:text('Back')").click();
  await bottone(pagina, "Restore a backup").click();
  await leggi_archivio(pagina, PASSWORD);
  await scegli_destinazione(pagina, destinazione);
  const radice_qui = path.join(destinazione, "lavoro");
  uguale(await pagina.locator("p.allarme.percorso").allTextContents(), [radice_qui], "would be overwritten");
  const in_piu = path.join(radice_qui, "in-piu.txt");
  await writeFile(in_piu, "non è nell'archivio\n");
  await pagina.getByText("Replace what is already there, completely").click();
  await pagina.waitForSelector("text=Whatever is in those folders and not in the archive will be deleted, for good.");
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector(".conferma");
  uguale(await pagina.locator(".conferma p.allarme.percorso").allTextContents(), [radice_qui], "named before deleting");
  await bottone(pagina, "Cancel").click();
  uguale(await pagina.locator(".conferma").count(), 0);
  vero(existsSync(in_piu), "nothing deleted on cancel");
  const importazioni = await pagina.evaluate(() => window.__parvexProva.eventi.filter((e) => e.payload.fase === "controllo").length);
  uguale(importazioni, 1, "no import after cancel");
  await bottone(pagina, "Restore now").click();
  await bottone(pagina, "Delete them and restore").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  vero(!existsSync(in_piu), "the root was emptied first");
  vero(existsSync(path.join(radice_qui, "leggimi.txt")), "and restored");
});

caso("a plain archive is chosen, opened and restored without a password", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"), { password: "" });
  vero(archivio.endsWith(".tar.gz"), archivio);
  const pagina = await pagina_pronta(c, ponte);

  await bottone(pagina, "Open a backup").click();
  await risposte_dialogo(pagina, [archivio]);
  await bottone(pagina, "Choose…").click();
  await pagina.waitForSelector("text=Written without a password: it opens without one.");
  await bottone(pagina, "Open").click();
  await pagina.waitForSelector("text=What's inside");
  await bottone(pagina, "Restore this backup…").click();
  await bottone(pagina, "Read the archive").click();
  await pagina.waitForSelector("text=What's inside");
  // the folder it came from is offered, and taking it inspects again
  await bottone(pagina, "Use this same path").click();
  await pagina.waitForSelector("button:text('Already chosen'):disabled");
  await pagina.waitForSelector("text=Checking what's already there…", { state: "detached" });
  uguale(await pagina.locator("p.allarme.percorso").allTextContents(), [p.radice], "the origin holds the root");
  const destinazione = path.join(base, "altrove");
  await scegli_destinazione(pagina, destinazione);
  await pagina.waitForSelector("button:text('Use this same path'):enabled");
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  vero(existsSync(path.join(destinazione, "lavoro", "condivisa", "dati.txt")), "restored");
});

/** The texts the restore cases press, by language. */
const TESTI = {
  en: { importa: "Restore a backup", scegli: "Choose…", leggi: "Read the archive", calcolo: "Checking what's already there…", conferma: "Restore now" },
  it: { importa: "Ripristina un backup", scegli: "Scegli…", leggi: "Leggi l'archivio", calcolo: "Controllo cosa c'è già…", conferma: "Ripristina ora" },
  es: { importa: "Restaurar una copia", scegli: "Elegir…", leggi: "Leer el archivo", calcolo: "Comprobando qué hay ya…", conferma: "Restaurar ahora" },
};

/** The restore screen in `lingua` with a plain `archivio` read and `destinazione` chosen. */
async function ripristino_pronto(c, ponte, archivio, destinazione, { lingua = "en", larghezza = 1000, password = "" } = {}) {
  const x = TESTI[lingua];
  await invoca(ponte, "scegli_portable", { lingua });
  const pagina = await c.pagina(ponte, { lingua, larghezza });
  await pagina.waitForSelector(".modo.evidenza");
  await bottone(pagina, x.importa).click();
  await risposte_dialogo(pagina, [archivio]);
  await bottone(pagina, x.scegli).click();
  await pagina.waitForFunction((a) => [...document.querySelectorAll("input")].some((i) => i.value === a), archivio);
  if (password) await pagina.fill("input[type=password]", password);
  await bottone(pagina, x.leggi).click();
  await pagina.waitForSelector(".blocco .riga-fine");
  await risposte_dialogo(pagina, [destinazione]);
  await pagina.getByRole("button", { name: x.scegli }).nth(1).click();
  await pagina.waitForFunction((d) => [...document.querySelectorAll("input")].some((i) => i.value === d), destinazione);
  await pagina.waitForSelector(`text=${x.calcolo}`, { state: "detached" });
  return pagina;
}

caso("a differential archive: the card names its chain, the restore brings the whole chain back", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  const archivi = path.join(base, "archivi");
  const comuni = {
    radici: [p.radice], esterni: [], destinazione: archivi, password: PASSWORD, conCache: false,
    includiSegreti: true, includiMedia: true, includiCopieSpecchio: false, includiMemoria: true, lingua: "en",
  };
  const pieno = (await invoca(ponte, "esporta", { ...comuni, nome: "pieno", modo: "completo", base: null, basePassword: null })).archivio;
  await writeFile(path.join(p.radice, "nuovo.txt"), "solo nel differenziale\n");
  const diff = (
    await invoca(ponte, "esporta", { ...comuni, nome: "diff", modo: "differenziale", base: pieno, basePassword: PASSWORD })
  ).archivio;

  const pagina = await pagina_pronta(c, ponte);
  await bottone(pagina, "Restore a backup").click();
  await risposte_dialogo(pagina, [diff]);
  await bottone(pagina, "Choose…").click();
  await leggi_archivio(pagina, PASSWORD);
  const catena = pagina.locator(".blocco.catena");
  await catena.locator("ol.anelli li").nth(1).waitFor();
  uguale(await catena.locator("h4").textContent(), "A link of a chain");
  uguale(await catena.locator("ol.anelli li code").allTextContents(), [path.basename(pieno), path.basename(diff)]);
  vero((await catena.locator("ol.anelli li").first().textContent()).includes("ZN Full"), "the full archive first");
  vero((await catena.locator("ol.anelli li").nth(1).textContent()).includes("ZN Differential"), "then the differential");

  const destinazione = path.join(base, "qui");
  await scegli_destinazione(pagina, destinazione);
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  // the full archive's two files, then the differential's new one
  uguale(await pagina.locator("p.grande").textContent(), "3 files", "the whole chain's count");
  vero(existsSync(path.join(destinazione, "lavoro", "leggimi.txt")), "the base's file is back");
  vero(existsSync(path.join(destinazione, "lavoro", "condivisa", "dati.txt")), "the base's folder is back");
  vero(existsSync(path.join(destinazione, "lavoro", "nuovo.txt")), "the differential's file is back");

  // Without its base beside it: the base is named, and nothing is written.
  await pagina.locator("main button.secondario:text('Back')").click();
  const altrove = path.join(base, "solo");
  await mkdir(altrove);
  const solo = path.join(altrove, path.basename(diff));
  await rename(diff, solo);
  await bottone(pagina, "Restore a backup").click();
  await risposte_dialogo(pagina, [solo]);
  await bottone(pagina, "Choose…").click();
  await leggi_archivio(pagina, PASSWORD);
  const manca = pagina.locator(".blocco.catena p.allarme");
  await manca.waitFor();
  uguale(
    await manca.textContent(),
    `The backup it builds on, “${path.basename(pieno)}”, isn't in the archive's folder: without it this one can't be restored. Put it beside this archive and read it again.`,
  );
  const vuota = path.join(base, "vuota");
  await scegli_destinazione(pagina, vuota);
  vero(await bottone(pagina, "Restore now").isDisabled(), "no restore without the base");
  vero(!existsSync(vuota), "nothing written");

  // The card of the chain and of the missing base, in each language and at both widths.
  for (const lingua of ["it", "en", "es"]) {
    for (const larghezza of [700, 1000]) {
      for (const [nome, quale] of [["catena", path.join(archivi, path.basename(diff))], ["manca", solo]]) {
        if (nome === "catena") await rename(solo, path.join(archivi, path.basename(diff)));
        const vista = await ripristino_pronto(c, ponte, quale, path.join(base, "vista"), { lingua, larghezza, password: PASSWORD });
        await vista.locator(nome === "catena" ? ".blocco.catena ol.anelli li" : ".blocco.catena p.allarme").first().waitFor();
        await vista.screenshot({ path: path.join(SCHERMATE, `ripristino-${nome}-${lingua}-${larghezza}.png`), fullPage: true });
        if (nome === "catena") await rename(path.join(archivi, path.basename(diff)), solo);
      }
    }
  }
});

caso("a chain of two passwords: the card asks for the base's by its name, then the whole chain comes back", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  const archivi = path.join(base, "archivi");
  const della_base = "un'altra-password-ancora";
  const comuni = {
    radici: [p.radice], esterni: [], destinazione: archivi, conCache: false,
    includiSegreti: true, includiMedia: true, includiCopieSpecchio: false, includiMemoria: true, lingua: "en",
  };
  const pieno = (
    await invoca(ponte, "esporta", { ...comuni, password: della_base, nome: "pieno", modo: "completo", base: null, basePassword: null })
  ).archivio;
  await writeFile(path.join(p.radice, "nuovo.txt"), "solo nel differenziale\n");
  const diff = (
    await invoca(ponte, "esporta", {
      ...comuni, password: PASSWORD, nome: "diff", modo: "differenziale", base: pieno, basePassword: della_base,
    })
  ).archivio;

  const destinazione = path.join(base, "qui");
  const pagina = await ripristino_pronto(c, ponte, diff, path.join(base, "prima"), { password: PASSWORD });
  const chiede = pagina.locator(".blocco.catena .password-anello");
  await chiede.waitFor();
  uguale(
    await chiede.locator("p.allarme").textContent(),
    `“${path.basename(pieno)}”, an earlier backup of this chain, doesn't open with this password. If it was made with another one, type it here.`,
  );
  uguale(await chiede.locator("label span").textContent(), `Password of “${path.basename(pieno)}”`);
  vero(await bottone(pagina, "Restore now").isDisabled(), "no restore before the chain is found");
  // A wrong one asks again.
  await chiede.locator("input[type=password]").fill("sbagliata");
  await bottone(pagina, "Try this password").click();
  await pagina.waitForSelector(".blocco.catena .password-anello input[type=password]");
  await pagina.locator(".blocco.catena .password-anello input[type=password]").fill(della_base);
  await bottone(pagina, "Try this password").click();
  const anelli = pagina.locator(".blocco.catena ol.anelli li");
  await anelli.nth(1).waitFor();
  uguale(await anelli.locator("code").allTextContents(), [path.basename(pieno), path.basename(diff)]);
  uguale(await anelli.locator(".copre").allTextContents(), ["Covers: lavoro", "Covers: lavoro"]);
  // Another destination reads the archive again: the password given stays.
  await scegli_destinazione(pagina, destinazione);
  await anelli.nth(1).waitFor();
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  vero(existsSync(path.join(destinazione, "lavoro", "leggimi.txt")), "the base's file is back");
  vero(existsSync(path.join(destinazione, "lavoro", "nuovo.txt")), "the differential's file is back");
  const fatti = pagina.locator(".esito .blocco.catena");
  uguale(await fatti.locator("h3").textContent(), "Put back from these backups, in this order:");
  uguale(await fatti.locator("ol.anelli li code").allTextContents(), [path.basename(pieno), path.basename(diff)]);
  await pagina.screenshot({ path: path.join(SCHERMATE, "ripristino-catena-esito-en.png"), fullPage: true });

  // The question and the chain it opens, in each language and at both widths.
  for (const lingua of ["it", "en", "es"]) {
    for (const larghezza of [700, 1300]) {
      const vista = await ripristino_pronto(c, ponte, diff, path.join(base, "vista"), { lingua, larghezza, password: PASSWORD });
      const domanda = vista.locator(".blocco.catena .password-anello");
      await domanda.waitFor();
      await vista.screenshot({ path: path.join(SCHERMATE, `ripristino-password-anello-${lingua}-${larghezza}.png`), fullPage: true });
      await domanda.locator("input[type=password]").fill(della_base);
      await domanda.locator("button").click();
      await vista.locator(".blocco.catena ol.anelli li").nth(1).waitFor();
      await vista.screenshot({ path: path.join(SCHERMATE, `ripristino-catena-radici-${lingua}-${larghezza}.png`), fullPage: true });
    }
  }
});

caso("a chain whose folder became a file and whose link was pointed elsewhere comes back as its last link", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  const archivi = path.join(base, "archivi");
  const comuni = {
    radici: [p.radice], esterni: [], destinazione: archivi, password: "", conCache: false,
    includiSegreti: true, includiMedia: true, includiCopieSpecchio: false, includiMemoria: true, lingua: "en",
  };
  await mkdir(path.join(p.radice, "forma", "dentro"), { recursive: true });
  await writeFile(path.join(p.radice, "forma", "dentro", "vecchio.txt"), "una cartella, prima\n");
  await mkdir(path.join(p.radice, "v9"));
  await writeFile(path.join(p.radice, "v9", "bin.txt"), "nove\n");
  const pieno = (await invoca(ponte, "esporta", { ...comuni, nome: "pieno", modo: "completo", base: null, basePassword: null })).archivio;
  // The folder is now a file of the same name; the relative link leads to
  // another folder.
  await rm(path.join(p.radice, "forma"), { recursive: true });
  await writeFile(path.join(p.radice, "forma"), "ora un file\n");
  await rm(path.join(p.radice, "relativa"));
  await symlink("v9", path.join(p.radice, "relativa"));
  const diff = (await invoca(ponte, "esporta", { ...comuni, nome: "diff", modo: "differenziale", base: pieno, basePassword: null }))
    .archivio;

  const destinazione = path.join(base, "qui");
  const pagina = await ripristino_pronto(c, ponte, diff, destinazione);
  await pagina.locator(".blocco.catena ol.anelli li").nth(1).waitFor();
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  uguale(await pagina.locator(".blocco.rifiutate").count(), 0, "nothing refused");
  const lavoro = path.join(destinazione, "lavoro");
  vero(lstatSync(path.join(lavoro, "forma")).isFile(), "the folder is a file now");
  uguale(await readFile(path.join(lavoro, "forma"), "utf8"), "ora un file\n");
  uguale(readlinkSync(path.join(lavoro, "relativa")), "v9", "the link leads where the last link has it");
  uguale(await readFile(path.join(lavoro, "relativa", "bin.txt"), "utf8"), "nove\n");
});

caso("refused entries are told as a warning, with how many and why, not as a step that is no fault", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"), { password: "" });
  // At the destination the archive's folder "condivisa" is already a link to
  // somewhere else: its file is refused, and nothing is written there.
  const destinazione = path.join(base, "qui");
  const altrove = path.join(base, "altrove");
  await mkdir(path.join(destinazione, "lavoro"), { recursive: true });
  await mkdir(altrove);
  await symlink(altrove, path.join(destinazione, "lavoro", "condivisa"));
  const pagina = await ripristino_pronto(c, ponte, archivio, destinazione);
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  const avviso = pagina.locator(".blocco.rifiutate");
  uguale(await avviso.locator("h3.titolo-attenzione").textContent(), "Entries of the archive not restored: 1");
  uguale(
    await avviso.locator("p.allarme").textContent(),
    "Nothing was written for them. Each is listed with its reason: a path that would leave its folder or pass through a link already on disk, a place already taken by something that is not the backup's (a file where a folder goes, a folder where a file goes), or a name this system cannot hold as it stands.",
  );
  // Each refused entry on a line of its own: where, and why in the page's words.
  const righe = avviso.locator(".riga-fine");
  uguale(await righe.count(), 1);
  vero((await righe.locator("code").textContent()).includes("condivisa"), "the refused entry is named");
  uguale(
    await righe.locator("span").textContent(),
    "The way there passes through a link: Parvex doesn't follow it, so that nothing ends up outside where it belongs.",
  );
  uguale(await pagina.locator(".elenco li").allTextContents(), [
    "Sign in again to the assistants you use (Claude Code, Codex and the like)",
    "GitHub credentials: they live in Windows Credential Manager, not in the folders: your first push will ask for them",
  ], "the things that are no fault");
  uguale(await readdir(altrove), [], "nothing written through the link");
  for (const lingua of ["it", "en", "es"]) {
    const vista = await ripristino_pronto(c, ponte, archivio, destinazione, { lingua });
    await bottone(vista, TESTI[lingua].conferma).click();
    await vista.waitForSelector(".blocco.rifiutate .riga-fine");
    const motivo = await vista.locator(".blocco.rifiutate .riga-fine span").textContent();
    vero(motivo.length > 0 && !motivo.includes("collegamento_nel_percorso"), `the reason in ${lingua}: ${motivo}`);
    await vista.screenshot({ path: path.join(SCHERMATE, `ripristino-rifiutate-${lingua}.png`), fullPage: true });
  }
});

caso("replacing names only the folders it empties: a root named '..' names nothing", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"), { password: "" });
  // The same archive with a second root "..", as a hostile archive would have it.
  const aperto = path.join(base, "aperto");
  await mkdir(aperto);
  execFileSync("tar", ["-xzf", archivio, "-C", aperto]);
  const file_manifesto = path.join(aperto, "manifesto.json");
  const manifesto = JSON.parse(await readFile(file_manifesto, "utf8"));
  manifesto.radici.push({ ...manifesto.radici[0], slug: "..", junction: [] });
  await writeFile(file_manifesto, JSON.stringify(manifesto));
  const ostile = path.join(base, "ostile.tar.gz");
  execFileSync("tar", ["-czf", ostile, "-C", aperto, "manifesto.json", "dati"]);

  const destinazione = path.join(base, "qui");
  await mkdir(path.join(destinazione, "lavoro"), { recursive: true });
  const pagina = await ripristino_pronto(c, ponte, ostile, destinazione);
  await pagina.getByText("Replace what is already there, completely").click();
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector(".conferma");
  uguale(await pagina.locator(".conferma p.allarme.percorso").allTextContents(), [path.join(destinazione, "lavoro")]);
  await bottone(pagina, "Delete them and restore").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  vero(existsSync(path.join(base, "archivi")), "the destination's parent keeps its content");
});

caso("what the export left out by its switches is named on the card and in the result, with where the files went", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  // The smart mode with secrets and mirror copies off.
  const { archivio } = await invoca(ponte, "esporta", {
    radici: [p.radice], esterni: [], destinazione: path.join(base, "archivi"), password: PASSWORD, nome: "lavoro",
    modo: "intelligente", conCache: false, base: null, basePassword: null, includiSegreti: false, includiMedia: true,
    includiCopieSpecchio: false, includiMemoria: true, lingua: "en",
  });
  const destinazione = path.join(base, "qui");
  const pagina = await ripristino_pronto(c, ponte, archivio, destinazione, { password: PASSWORD });
  const fuori = [
    "Secrets and user data (.env files, credentials, local settings): without them the project may not start",
    "Mirror copies",
    "Build output and build caches (node_modules, target, …): they are rebuilt, not restored",
  ];
  uguale(await pagina.locator(".blocco.fuori h4").textContent(), "Not in this archive");
  uguale(await pagina.locator(".blocco.fuori li").allTextContents(), fuori, "on the card");
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  uguale(await pagina.locator(".blocco.fuori h3").textContent(), "Not in this archive");
  uguale(await pagina.locator(".blocco.fuori li").allTextContents(), fuori, "in the result");
  uguale(await pagina.locator(".dove-fatto .percorso").allTextContents(), [destinazione, path.join(destinazione, "lavoro")]);

  // A full archive carries everything under its roots whatever the switches say: only the caches are named.
  const pieno = await esporta(ponte, [p.radice], path.join(base, "archivi"), { password: "" });
  const vista = await ripristino_pronto(c, ponte, pieno, path.join(base, "altrove"));
  uguale(await vista.locator(".blocco.fuori li").allTextContents(), ["Build caches (node_modules, target, …): they are rebuilt, not restored"]);

  for (const lingua of ["it", "en", "es"]) {
    for (const larghezza of [700, 1300]) {
      const v = await ripristino_pronto(c, ponte, archivio, path.join(base, `vista-${lingua}-${larghezza}`), {
        lingua, larghezza, password: PASSWORD,
      });
      await v.locator(".blocco.fuori").waitFor();
      await v.screenshot({ path: path.join(SCHERMATE, `ripristino-fuori-${lingua}-${larghezza}.png`), fullPage: true });
      await bottone(v, TESTI[lingua].conferma).click();
      await v.locator(".dove-fatto").waitFor();
      await v.screenshot({ path: path.join(SCHERMATE, `ripristino-fuori-esito-${lingua}-${larghezza}.png`), fullPage: true });
    }
  }
});
