// Project folders for the backup screens' tests, and a look inside an archive
// through the real command line.

import { execFileSync } from "node:child_process";
import { mkdir, readdir, symlink, utimes, writeFile } from "node:fs/promises";
import path from "node:path";
import { RADICE, invoca as invoca_ponte, risposte_dialogo } from "./arnese.mjs";

const PARVEX = process.env.PARVEX_ESEGUIBILE || path.join(RADICE, "build", "linux", "parvex");

export async function scrivi(file, testo, secondi) {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, testo);
  if (secondi !== undefined) await utimes(file, secondi, secondi);
}

const git = (cartella, ...argomenti) =>
  execFileSync("git", ["-c", "user.name=prova", "-c", "user.email=prova@example.invalid", ...argomenti], {
    cwd: cartella,
    stdio: "pipe",
  });

/** The folder a project configuration names, as the back end finds it from the folder it runs in. */
export const ESTERNA = "E:\\fuori";

/**
 * A project `base/progetto` under git with a remote: a committed source file
 * and configuration, an ignored ".env", a cache folder (node_modules), a build
 * output folder (dist), a link to a folder outside it, and a project file that
 * names the outside folder ESTERNA as the active project's root, a folder
 * inside it and a folder that does not exist. The outside folders are made
 * in `base`, where the bridge runs.
 */
export async function progetto_completo(base) {
  const p = path.join(base, "progetto");
  await scrivi(path.join(p, "src", "app.js"), "console.log('ciao');\n".repeat(50), 1_700_000_000);
  await scrivi(path.join(p, ".gitignore"), ".env\nnode_modules/\ndist/\n");
  await scrivi(
    path.join(p, "corvin_config.json"),
    JSON.stringify({ active_project: "shop", backup: "Q:\\mai\\esistita" }),
  );
  await scrivi(path.join(p, "agent_config.json"), JSON.stringify({ lavoro: ESTERNA + "\\sotto" }));
  await scrivi(
    path.join(p, "brands_config.json"),
    JSON.stringify({ brands: [{ id: "shop", root_path: ESTERNA }] }),
  );
  git(p, "init", "-q", "-b", "main");
  git(p, "add", "-A");
  git(p, "commit", "-q", "-m", "primo");
  git(p, "remote", "add", "origin", "https://github.com/acme/progetto.git");
  await scrivi(path.join(p, ".env"), "API_KEY=non-e-un-segreto-vero\n", 1_700_000_100);
  await scrivi(path.join(p, "node_modules", "pacchetto", "index.js"), "x".repeat(3000));
  await scrivi(path.join(p, "dist", "bundle.js"), "y".repeat(5000));
  await mkdir(path.join(base, "condivisa"), { recursive: true });
  await scrivi(path.join(base, "condivisa", "nota.txt"), "condivisa\n");
  await symlink(path.join(base, "condivisa"), path.join(p, "condivisa"));
  await scrivi(path.join(base, ESTERNA, "negozio.json"), '{"nome":"shop"}\n', 1_700_000_200);
  await scrivi(path.join(base, ESTERNA + "\\sotto", "x.txt"), "x\n");
  return p;
}

/** A plain folder with the given files (relative path -> text). */
export async function albero(cartella, file) {
  for (const [rel, testo] of Object.entries(file)) await scrivi(path.join(cartella, rel), testo, 1_600_000_000);
  return cartella;
}

/** What `parvex --ispeziona` reads of an archive. */
export function ispeziona(archivio, password) {
  const uscita = execFileSync(PARVEX, ["--ispeziona", archivio, "--password", password], { stdio: "pipe" });
  return JSON.parse(uscita.toString());
}

/** The entry names of an archive's index (every file of the snapshot, for a chain link too), sorted. */
export const voci = (vista) => vista.manifesto.indice.map((v) => v.percorso).sort();

/** The files that an archive alone puts back in `cartella`, as sorted relative paths. */
export async function estratti(archivio, password, cartella) {
  execFileSync(PARVEX, ["--importa", archivio, "--password", password, "--in", cartella], { stdio: "pipe" });
  const tutti = await readdir(cartella, { recursive: true, withFileTypes: true });
  return tutti
    .filter((v) => v.isFile())
    .map((v) => path.relative(cartella, path.join(v.parentPath, v.name)))
    .sort();
}

const VIE = {
  intelligente: (p) => p.locator(".modo.evidenza").click(),
  specchio: (p) => p.locator(".modi .modo").nth(1).click(),
  completo: (p) => altro(p, 0),
  differenziale: (p) => altro(p, 1),
  incrementale: (p) => altro(p, 2),
};

async function altro(pagina, n) {
  await pagina.locator(".altri > summary").click();
  await pagina.locator(".altri-elenco .altro").nth(n).click();
}

/**
 * A bridge run in `base` with the first-run choice made, and a page on the
 * screen `id`, its event stream open.
 */
export async function apri_schermata(c, base, id, { lingua = "en", larghezza = 1000, altezza = 760 } = {}) {
  const ponte = await c.ponte({ cartella: base });
  await invoca_ponte(ponte, "scegli_portable", { lingua });
  const pagina = await c.pagina(ponte, { lingua, larghezza, altezza });
  await pagina.waitForSelector(".modo.evidenza");
  await VIE[id](pagina);
  await pagina.waitForFunction(() => window.__parvexProva.eventi_aperti === true);
  return { ponte, pagina };
}

/** Adds a folder to the screen's first section through the picker. */
export async function aggiungi_cartella(pagina, cartella) {
  await risposte_dialogo(pagina, [cartella]);
  await pagina.locator("section").first().locator("button.secondario").click();
  await pagina.locator(".elenco .percorso", { hasText: cartella }).waitFor();
}
