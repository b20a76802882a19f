// The open screen and the restore screen on the real back end: archives
// written by the export command, encrypted and plain, with links and the
// assistant's memory; replacing asks once more, naming what it deletes.
import { existsSync, lstatSync, readlinkSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { attendi_evento, caso, invoca, risposte_dialogo, uguale, vero } from "../arnese.mjs";
import { esporta, PASSWORD, progetto } from "../archivi.mjs";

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
  await scegli_destinazione(pagina, destinazione);
  uguale(await pagina.locator("text=Nothing would be overwritten.").count(), 1);
  await pagina.getByText("Also restore the assistant's memory").click();
  uguale(await pagina.locator("p.allarme.percorso").allTextContents(), [p.cartella_memoria], "memory that would be overwritten");
  await writeFile(path.join(p.cartella_memoria, "appunti.md"), "cambiato\n");

  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')");
  await attendi_evento(pagina, "import-avanzamento", "p => p.fase === 'collegamenti'");
  uguale(await pagina.locator("p.grande").textContent(), "3 files", "two files and the memory note");
  const collegata = path.join(destinazione, "lavoro", "collegata");
  uguale(await pagina.locator(".blocco:has(h3:text('Links recreated')) code").allTextContents(), [
    `${collegata} → ${path.join(destinazione, "lavoro", "condivisa")}`,
  ]);
  uguale(await pagina.locator(".blocco:has(h3:text('Links that failed')) code").allTextContents(), [
    `${path.join(destinazione, "lavoro", "relativa")}: destinazione_relativa`,
  ]);
  uguale(await pagina.locator(".elenco li").allTextContents(), [
    "Sign in again to the assistants you use (Claude Code, Codex and the like)",
    "GitHub credentials: they live in Windows Credential Manager, not in the folders: your first push will ask for them",
  ]);
  await pagina.waitForSelector("text=Ready: the project has everything it needs to run.");
  vero(lstatSync(collegata).isSymbolicLink() && readlinkSync(collegata) === path.join(destinazione, "lavoro", "condivisa"), "link on disk");
  vero(existsSync(path.join(destinazione, "lavoro", "leggimi.txt")), "file on disk");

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
