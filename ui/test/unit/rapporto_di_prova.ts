// One root's analysis report with every field at its empty value, for tests.
import type { RadiceAnalizzata } from "../../src/contratto";

export const rapporto = (cambi: Partial<RadiceAnalizzata>): RadiceAnalizzata => ({
  radice: "C:\\p",
  esiste: true,
  git: { is_repo: true, remote: null, branch: null, commit_non_pushati: 0, file_sporchi: 0 },
  junction: [],
  da_portare: [],
  cache_escluse: [],
  programmi_richiesti: [],
  memoria: null,
  bytes_da_archiviare: 0,
  fermata: false,
  avvisi: [],
  ...cambi,
});
