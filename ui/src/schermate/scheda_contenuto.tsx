// The card of an inspected archive's content: totals, when and by whom it was
// made, each root with its links, the programs it needs and, for a link of a
// chain, the chain it needs.

import type { AnteprimaArchivio } from "../contratto";
import { formatta_bytes } from "../formati";
import type { Traduttore } from "../testi";
import { BloccoCatena, type Catena } from "./catena";

export type PropsSchedaContenuto = { i: AnteprimaArchivio; t: Traduttore; lingua: string; catena: Catena };

export function SchedaContenuto({ i, t, lingua, catena }: PropsSchedaContenuto) {
  const m = i.manifesto;
  return (
    <section>
      <h3>{t("import.contiene")}</h3>
      <div class="dettaglio">
        <span>
          {i.file_totali} {t("export.file")}, {formatta_bytes(i.bytes_totali)}
        </span>
        <span>{m.creato}</span>
        <span>
          {m.utente_origine} → {i.utente_attuale}
        </span>
      </div>
      <BloccoCatena catena={catena} t={t} lingua={lingua} />
      {m.radici.map((r, n) => (
        <div class="blocco" key={n}>
          <div class="riga-fine">
            <code>{r.slug}</code> ← <code>{r.percorso_origine}</code>
          </div>
          {r.junction.map((j, k) => (
            <div class="origine" key={k}>
              {j.percorso} → {j.destinazione}
            </div>
          ))}
        </div>
      ))}
      {m.programmi.length > 0 ? (
        <p class="nota">
          {t("apri.programmi")}: {m.programmi.join(", ")}
        </p>
      ) : null}
    </section>
  );
}
