// What the root analysis card works out from one report of `scansiona`.

import type { RadiceAnalizzata, StatoGit, VoceDaPortare } from "../contratto";
import { per_numero } from "../testi";

export interface RigaCategoria {
  categoria: string;
  voci: number;
  bytes: number;
}

/** Per category, in order of first occurrence: entry count and byte sum. */
export function righe_categorie(da_portare: readonly VoceDaPortare[]): RigaCategoria[] {
  const righe: RigaCategoria[] = [];
  for (const v of da_portare) {
    let r = righe.find((x) => x.categoria === v.categoria);
    if (!r) {
      r = { categoria: v.categoria, voci: 0, bytes: 0 };
      righe.push(r);
    }
    r.voci += 1;
    r.bytes += v.bytes;
  }
  return righe;
}

export interface Riepilogo {
  cache: number;
  output_build: number;
  /** every category but build output, which is never carried */
  portate: RigaCategoria[];
  /** the part of the total that git already holds: none outside a repository */
  versionati: number;
}

export function riepilogo(s: RadiceAnalizzata): Riepilogo {
  const righe = righe_categorie(s.da_portare);
  const portate = righe.filter((r) => r.categoria !== "OutputBuild");
  const output_build = righe.find((r) => r.categoria === "OutputBuild")?.bytes ?? 0;
  const cache = s.cache_escluse.reduce((somma, c) => somma + c.bytes, 0);
  const somma_portate = portate.reduce((somma, r) => somma + r.bytes, 0);
  const versionati = s.git.is_repo ? Math.max(0, s.bytes_da_archiviare - somma_portate) : 0;
  return { cache, output_build, portate, versionati };
}

const HOST_WEB = "github.com/";

/**
 * A remote in GitHub's web form shows as owner/name; anything else (another
 * host, the SSH form with a colon) is shown whole.
 */
export function remote_breve(remote: string): string {
  const i = remote.lastIndexOf(HOST_WEB);
  return i < 0 ? remote : remote.slice(i + HOST_WEB.length);
}

/** The git value of the detail line. `nessuno` is the text for a folder git does not know. */
export function valore_git(git: StatoGit, nessuno: string): string {
  if (!git.is_repo) return nessuno;
  return git.remote === null ? "-" : remote_breve(git.remote);
}

/** The text key of an analysis warning: for one unpushed commit, the singular's. */
export function chiave_avviso(codice: string, parametri: Record<string, string>): string {
  const chiave = `avviso.${codice}`;
  return codice === "commit_non_pushati" ? per_numero(Number(parametri.quanti), chiave) : chiave;
}
