// Fixtures of the restore tests: a small project on disk (files, a link to a
// folder inside it, a link that cannot be made again, the assistant's memory)
// and archives of it written through the export command, as the export screen
// writes them.
import { mkdir, symlink, writeFile } from "node:fs/promises";
import path from "node:path";
import { invoca } from "./arnese.mjs";

export const PASSWORD = "cavallo-batteria-graffetta";

/** The memory folder's name for a project folder: separators and colons become "-". */
export function chiave_memoria(cartella) {
  return cartella.replace(/[:\\/]/g, "-");
}

/**
 * A project "lavoro" under <base>/origine: two files, a folder "condivisa"
 * reached through an absolute link "collegata", and a relative link
 * "relativa". With `memoria`, a memory folder for it in the bridge's profile.
 * With `progetti`, two Node projects "web" and "api" as well.
 */
export async function progetto(ponte, base, { memoria = false, progetti = false } = {}) {
  const radice = path.join(base, "origine", "lavoro");
  await mkdir(path.join(radice, "condivisa"), { recursive: true });
  await writeFile(path.join(radice, "leggimi.txt"), "ciao\n");
  await writeFile(path.join(radice, "condivisa", "dati.txt"), "0123456789\n");
  await symlink(path.join(radice, "condivisa"), path.join(radice, "collegata"));
  await symlink("condivisa", path.join(radice, "relativa"));
  if (progetti) {
    for (const p of ["web", "api"]) {
      await mkdir(path.join(radice, p), { recursive: true });
      await writeFile(path.join(radice, p, "package.json"), JSON.stringify({ name: p, dependencies: { "left-pad": "1" } }));
    }
  }
  let cartella_memoria = null;
  if (memoria) {
    cartella_memoria = path.join(ponte.casa, ".claude", "projects", chiave_memoria(radice));
    await mkdir(cartella_memoria, { recursive: true });
    await writeFile(path.join(cartella_memoria, "appunti.md"), "# ricordi\n");
  }
  return { radice, origine: path.dirname(radice), cartella_memoria };
}

/** Writes an archive of the roots; with a password it is encrypted (".age"), without one plain (".tar.gz"). */
export async function esporta(ponte, radici, destinazione, { password = PASSWORD, nome = "lavoro" } = {}) {
  const esito = await invoca(ponte, "esporta", {
    radici,
    esterni: [],
    destinazione,
    password,
    nome,
    modo: password ? "intelligente" : "completo",
    conCache: false,
    base: null,
    basePassword: null,
    includiSegreti: true,
    includiMedia: true,
    includiCopieSpecchio: false,
    includiMemoria: true,
    lingua: "en",
  });
  return esito.archivio;
}
