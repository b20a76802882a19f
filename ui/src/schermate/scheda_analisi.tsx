// The card of one analysed root: how much will be saved, what is left out and
// why, git, memory, programs, links, what the content outside git is made of,
// and the analysis warnings. It only shows; it has no controls.

import type { RadiceAnalizzata } from "../contratto";
import { formatta_bytes } from "../formati";
import { traduci, type Traduttore } from "../testi";
import { chiave_avviso, riepilogo, valore_git } from "./scheda_analisi_regole";

export type PropsSchedaRadice = { s: RadiceAnalizzata; t: Traduttore; lingua: string };

export function SchedaRadice({ s, t, lingua }: PropsSchedaRadice) {
  const r = riepilogo(s);
  return (
    <div class="cartella">
      <div class="cartella-testa">
        <span class="percorso forte">{s.radice}</span>
      </div>
      <div class="totale">
        <span class="totale-cifra">{formatta_bytes(s.bytes_da_archiviare)}</span>
        <span class="totale-eti">{t("scan.totale")}</span>
      </div>

      {r.cache > 0 || r.output_build > 0 ? (
        <div class="blocco non-copiato">
          <h4>{t("scan.noncopiato")}</h4>
          {r.cache > 0 ? (
            <div class="riga-fine">
              <span class="peso">{formatta_bytes(r.cache)}</span>
              <span>{t("scan.noncopiato.cache")}</span>
            </div>
          ) : null}
          {r.output_build > 0 ? (
            <div class="riga-fine">
              <span class="peso">{formatta_bytes(r.output_build)}</span>
              <span>{t("scan.noncopiato.build")}</span>
            </div>
          ) : null}
          <p class="nota">{t("scan.noncopiato.perche")}</p>
          <p class="nota">{t("scan.noncopiato.come")}</p>
        </div>
      ) : null}

      <div class="dettaglio">
        <span>
          {t("scan.git")}: {valore_git(s.git, t("scan.git.no"))}
        </span>
        {s.memoria !== null ? (
          <span>
            {t("scan.memoria")}: {s.memoria.file} file
          </span>
        ) : null}
        {s.programmi_richiesti.length > 0 ? (
          <span>
            {t("scan.programmi")}: {s.programmi_richiesti.join(", ")}
          </span>
        ) : null}
      </div>

      {s.junction.length > 0 ? (
        <div class="blocco">
          <h4>{t("scan.junction")}</h4>
          <p class="nota">{t("scan.junction.spiega")}</p>
          {s.junction.map((j) => (
            <div class="riga-fine" key={j.percorso}>
              <code>{j.percorso}</code> → <code>{j.destinazione}</code>
            </div>
          ))}
        </div>
      ) : null}

      <div class="blocco">
        <h4>{t("scan.cosaentra")}</h4>
        {r.versionati > 0 ? (
          <div class="riga-fine">
            <span class="targa">{t("cat.Versionati")}</span>
            <span>{formatta_bytes(r.versionati)}</span>
          </div>
        ) : null}
        {r.portate.map((c) => (
          <div class="riga-fine" key={c.categoria}>
            <span class={c.categoria === "Segreti" ? "targa sensibile" : "targa"}>{t(`cat.${c.categoria}`)}</span>
            <span>
              {c.voci}, {formatta_bytes(c.bytes)}
            </span>
          </div>
        ))}
        <p class="nota">{t("scan.daportare.spiega")}</p>
      </div>

      {s.avvisi.map((a, i) => (
        <p class="allarme" key={i}>
          {traduci(lingua, chiave_avviso(a.codice, a.parametri), a.parametri)}
        </p>
      ))}
    </div>
  );
}
