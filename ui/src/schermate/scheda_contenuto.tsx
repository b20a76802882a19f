// The card of an inspected archive's content: totals, when and by whom it was
// made, each root with its links, the programs it needs, what the export left
// out and, for a link of a chain, the chain it needs.

import type { AnteprimaArchivio, ManifestoLetto } from "../contratto";
import { formatta_bytes } from "../formati";
import { usa_esito } from "../annunci";
import { conteggio, type Traduttore } from "../testi";
import { lasciati_fuori } from "./archivio";
import { BloccoCatena, type Catena } from "./catena";

export type PropsBloccoFuori = { m: ManifestoLetto; t: Traduttore; titolo?: "h3" | "h4" };

/** What the export left out by its switches, named: on the card before a restore and in its result. */
export function BloccoFuori({ m, t, titolo = "h4" }: PropsBloccoFuori) {
  const fuori = lasciati_fuori(m);
  if (fuori.length === 0) return null;
  const Titolo = titolo;
  return (
    <div class="blocco fuori">
      <Titolo class="titolo-attenzione">{t("fuori.titolo")}</Titolo>
      <p class="nota">{t("fuori.spiega")}</p>
      <ul class="lista-fuori">
        {fuori.map((k) => (
          <li key={k} class={k === "fuori.segreti" ? "allarme" : undefined}>
            {t(k)}
          </li>
        ))}
      </ul>
    </div>
  );
}

export type PropsSchedaContenuto = { i: AnteprimaArchivio; t: Traduttore; lingua: string; catena: Catena };

export function SchedaContenuto({ i, t, lingua, catena }: PropsSchedaContenuto) {
  const m = i.manifesto;
  const quanto = `${conteggio(t, i.file_totali, "export.file")}, ${formatta_bytes(i.bytes_totali)}`;
  // The inspection's outcome is announced and takes the focus.
  const titolo = usa_esito<HTMLHeadingElement>(`${t("import.contiene")}: ${quanto}`);
  return (
    <section>
      <h3 tabIndex={-1} ref={titolo}>
        {t("import.contiene")}
      </h3>
      <div class="dettaglio">
        <span>{quanto}</span>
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
      <BloccoFuori m={m} t={t} />
    </section>
  );
}
