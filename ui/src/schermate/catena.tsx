// A chain link on the open and restore screens: the archive holds only what
// changed since its base, so the whole chain is looked up beside it
// (`catena_archivio`) and shown, or the link that is missing is named.

import { useEffect, useState } from "preact/hooks";
import { usa_comando } from "../comando";
import { comandi } from "../ponte";
import type { AnelloCatena, AnteprimaArchivio } from "../contratto";
import { testo_errore } from "../errori";
import type { Traduttore } from "../testi";
import { chiave_tipo_anello, e_anello } from "./archivio";

/** The chain of an inspected archive: not a link, still being resolved, resolved, or refused. */
export type StatoCatena =
  | { stato: "nessuna" }
  | { stato: "calcolo" }
  | { stato: "pronta"; anelli: AnelloCatena[] }
  | { stato: "errore"; errore: string };

/** Whether an import may start: not a link, or a link whose whole chain was found. */
export function catena_pronta(c: StatoCatena): boolean {
  return c.stato === "nessuna" || c.stato === "pronta";
}

/** Resolves the chain whenever a new inspection of a chain link is held. */
export function usa_catena(archivio: string, password: string, ispezione: AnteprimaArchivio | null): StatoCatena {
  const lavori = usa_comando<"catena">();
  const [anelli, setAnelli] = useState<AnelloCatena[]>([]);
  useEffect(() => {
    // A new inspection supersedes the chain of the one before, or lets it go.
    if (!e_anello(ispezione)) {
      lavori.dimentica("catena");
      return;
    }
    void lavori.esegui(
      "catena",
      () => comandi.catena_archivio({ archivio, password }),
      (trovati) => setAnelli(Array.isArray(trovati) ? trovati : []),
    );
  }, [ispezione]);
  switch (lavori.stato("catena")) {
    case "in_corso":
      return { stato: "calcolo" };
    case "fatto":
      return { stato: "pronta", anelli };
    case "fallito":
      return { stato: "errore", errore: lavori.errore };
    default:
      return { stato: "nessuna" };
  }
}

/** What a refused chain says: the missing or wrong link by name, any other error as the errors say it. */
export function testo_errore_catena(t: Traduttore, lingua: string, errore: string): string {
  const due_punti = errore.indexOf(":");
  const codice = due_punti < 0 ? errore : errore.slice(0, due_punti);
  const file = due_punti < 0 ? "" : errore.slice(due_punti + 1).trim();
  if (codice === "anello_mancante") return t("catena.manca", { file });
  if (codice === "anello_sbagliato") return t("catena.sbagliata", { file });
  return testo_errore(lingua, errore);
}

export type PropsBloccoCatena = { c: StatoCatena; t: Traduttore; lingua: string };

export function BloccoCatena({ c, t, lingua }: PropsBloccoCatena) {
  if (c.stato === "nessuna") return null;
  return (
    <div class="blocco catena">
      <h4 class="titolo-attenzione">{t("catena.anello")}</h4>
      <p class="nota">{t("catena.anello.spiega")}</p>
      {c.stato === "calcolo" ? <p class="nota">{t("catena.calcolo")}</p> : null}
      {c.stato === "errore" ? <p class="allarme">{testo_errore_catena(t, lingua, c.errore)}</p> : null}
      {c.stato === "pronta" ? (
        <>
          <p class="nota">{t("catena.elenco")}</p>
          <ol class="elenco anelli">
            {c.anelli.map((a, n) => {
              const chiave = chiave_tipo_anello(a.tipo);
              return (
                <li key={n}>
                  <code>{a.file}</code>
                  <span>
                    {chiave ? t(chiave) : a.tipo} · {a.creato}
                  </span>
                </li>
              );
            })}
          </ol>
        </>
      ) : null}
    </div>
  );
}
