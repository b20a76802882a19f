// The in-memory log as the settings screen reads and copies it.

import type { VoceLog } from "../contratto";

/** The entries in the form of the log file's lines, one line feed between them. */
export function testo_log(voci: readonly VoceLog[]): string {
  return voci.map((v) => `${v.istante} [${v.livello}] ${v.messaggio}`).join("\n");
}
