// Setting up on a new PC: a fake winget installs the program from its row and
// a fake npm runs the restored projects' steps; their outcomes reach the rows
// through the events, and a step that failed can be run again. The fake tools
// wait for the test's go-ahead file before they finish, so the test sees the
// rows' waiting state however slow the machine is.
import { chmod, mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { attendi_evento, caso, invoca, risposte_dialogo, uguale, vero } from "../arnese.mjs";
import { esporta, PASSWORD, progetto } from "../archivi.mjs";

/** A folder with the fake tools alone: it is the bridge's whole search path. */
async function strumenti_finti(cartella) {
  const bin = path.join(cartella, "bin");
  await mkdir(bin, { recursive: true });
  const stato = path.join(cartella, "stato");
  await mkdir(stato, { recursive: true });
  const strumento = async (nome, corpo) => {
    await writeFile(path.join(bin, nome), `#!/bin/sh\n${corpo}\n`);
    await chmod(path.join(bin, nome), 0o755);
  };
  // Waits until the test writes stato/$1; gives up once the case's folders are gone.
  const aspetta = `aspetta() {
  while [ ! -e "${stato}/$1" ]; do [ -d "${stato}" ] || exit 1; /bin/sleep 0.05; done
}`;
  // winget: "install" waits for "winget-va", then "list" finds what it has installed.
  await strumento(
    "winget",
    `${aspetta}
case "$1" in
  list) [ -e "${stato}/$3" ] && { echo "$3"; exit 0; }; exit 1 ;;
  install) aspetta winget-va; : > "${stato}/$3"; exit 0 ;;
esac
exit 1`,
  );
  // npm: fails at once in a folder named "api" until the test writes "api-va";
  // otherwise it waits for "<folder's name>-fine", then installs.
  await strumento(
    "npm",
    `${aspetta}
nome="\${PWD##*/}"
case "$nome" in
  api) [ -e "${stato}/api-va" ] || { echo "npm ERR! finto"; exit 1; } ;;
esac
aspetta "$nome-fine"
/bin/mkdir -p node_modules/left-pad && echo '{}' > node_modules/left-pad/package.json`,
  );
  return { bin, stato };
}

caso("set up: the program installed from its row, the steps run to done, a failed step run again", async (c) => {
  const attrezzi = await c.cartella();
  const { bin, stato } = await strumenti_finti(attrezzi);
  const ponte = await c.ponte({ ambiente: { PATH: bin } });
  const base = await c.cartella();
  const p = await progetto(ponte, base, { progetti: true });
  const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"));
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte);
  await pagina.waitForSelector(".modo.evidenza");

  await pagina.getByRole("button", { name: "Set up on a new PC", exact: true }).click();
  await pagina.waitForSelector("h2:text('Set up on a new PC')");
  uguale(await pagina.locator("ol.passi li").count(), 5, "what will happen");
  await risposte_dialogo(pagina, [archivio]);
  await pagina.getByRole("button", { name: "Choose…" }).click();
  await pagina.fill("input[type=password]", PASSWORD);
  await pagina.getByRole("button", { name: "Read the archive" }).click();
  await pagina.waitForSelector("text=Programs to install first");

  const riga = pagina.locator(".programma");
  await pagina.waitForSelector(".programma .percorso.forte:text('winget install --id OpenJS.NodeJS --accept-package-agreements --accept-source-agreements')");
  await riga.getByRole("button", { name: "Install" }).click();
  await pagina.waitForSelector(".programma .attesa:text('Installing in a separate window…')");
  await writeFile(path.join(stato, "winget-va"), "");
  await attendi_evento(pagina, "installazione-esito", "p => p.id === 'OpenJS.NodeJS' && p.installato");
  await pagina.waitForSelector(".programma .esito-ok:text('✓ Installed')");

  const destinazione = path.join(base, "nuovo-pc");
  await risposte_dialogo(pagina, [destinazione]);
  await pagina.getByRole("button", { name: "Choose…" }).nth(1).click();
  await pagina.waitForSelector("text=Nothing would be overwritten.");
  await pagina.getByRole("button", { name: "Set up on this PC" }).click();

  await pagina.waitForSelector("h2.titolo-attenzione:text('Restored, not ready yet')");
  const web = path.join(destinazione, "lavoro", "web");
  const api = path.join(destinazione, "lavoro", "api");
  const righe = pagina.locator(".passo-dip");
  uguale((await righe.locator(".passo-testa strong").allTextContents()), ["Node packages", "Node packages"]);
  uguale(new Set(await righe.locator("div.percorso:not(.forte)").allTextContents()), new Set([web, api]), "step folders");
  // the program is on this PC now, so it is not among the manual steps
  uguale(await pagina.locator(".elenco li").count(), 2);

  const riga_di = (cartella) => pagina.locator(".passo-dip", { has: pagina.locator(`div.percorso:text-is("${cartella}")`) });
  await riga_di(web).getByRole("button", { name: "Run" }).click();
  await riga_di(web).locator("button:disabled:text('Running in a separate window…')").waitFor();
  await writeFile(path.join(stato, "web-fine"), "");
  await attendi_evento(pagina, "dipendenza-esito", `p => p.cartella === ${JSON.stringify(web)}`);
  await riga_di(web).waitFor({ state: "detached" });

  await riga_di(api).getByRole("button", { name: "Run" }).click();
  await attendi_evento(pagina, "dipendenza-esito", `p => p.cartella === ${JSON.stringify(api)} && !p.soddisfatto`);
  await riga_di(api).locator("p.allarme:text('✗ It did not work. If the window is still open, the error is written there.')").waitFor();
  await writeFile(path.join(stato, "api-va"), "");
  await riga_di(api).getByRole("button", { name: "Try again" }).click();
  await riga_di(api).locator("button:disabled:text('Running in a separate window…')").waitFor();
  uguale(await riga_di(api).locator("p.allarme").count(), 0, "the failure line goes while it runs");
  await writeFile(path.join(stato, "api-fine"), "");
  await attendi_evento(pagina, "dipendenza-esito", `p => p.cartella === ${JSON.stringify(api)} && p.soddisfatto`);
  await pagina.waitForSelector("h2.ok:text('✓ Set up complete')");
  await pagina.waitForSelector("text=Ready: the project has everything it needs to run.");
  vero((await righe.count()) === 0, "no step rows left");
});
