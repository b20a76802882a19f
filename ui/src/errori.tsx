// Command errors as the page shows them, and the alarm line that shows them.
//
// An error text is a snake_case code, optionally followed by ": " and a
// detail. Every code the back end gives has a message of its own in the text
// tables ("errore." + code), or is one the user should never meet, which all
// share the message "errore.interno" with the code kept for a report. The
// detail is shown only for what it carries that is the user's: a path or a
// name at its start, and a further code inside it, shown with its own
// message. Any other wording of the detail is the back end's (the log keeps
// it) and is not shown.

import { usa_esito } from "./annunci";
import { traduci, type Traduttore } from "./testi";

/** Codes a user should never meet: decoding of arguments, randomness, threads, the layers' own misuse. */
export const CODICI_INTERNI: ReadonlySet<string> = new Set([
  "age_cifrario_non_disponibile",
  "age_cifratura_fallita",
  "age_derivazione_fallita",
  "apertura_fallita",
  "applicazione_fallita",
  "ascolto_non_avviato",
  "argomenti_non_validi",
  "argomento_non_valido",
  "attesa_non_avviabile",
  "cartella_temporanea_non_sicura",
  "cartella_pagine_non_trovata",
  "casualita_non_disponibile",
  "display_non_disponibile",
  "errore_sconosciuto",
  "finestra_chiusa",
  "finestra_non_disponibile",
  "gzip_errore",
  "hkdf_lunghezza_eccessiva",
  "hmac_non_disponibile",
  "indirizzo_non_https",
  "lavoro_non_valido",
  "messaggio_non_valido",
  "porta_non_disponibile",
  "reparse_non_valido",
  "richiesta_fallita",
  "risposta_troppo_grande",
  "tar_nome_non_valido",
  "tar_uso_errato",
  "tempo_scaduto",
  "thread_non_creato",
  "via_sconosciuta",
  // the page's own, from its bridge to the back end
  "risposta_non_valida",
]);

/** The codes whose whole detail is a name (a folder's or an archive's), not a path with a reason after it. */
const DETTAGLIO_NOME: ReadonlySet<string> = new Set([
  "radici_stesso_nome",
  "anello_mancante",
  "anello_sbagliato",
  "password_errata_anello",
  "base_in_altra_cartella",
]);

/** The codes whose detail is an archive's name, then the error that archive met ("{name}: {error}"). */
const DETTAGLIO_NOME_E_CAUSA: ReadonlySet<string> = new Set(["anello_fallito"]);

const FORMA_CODICE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;

/** A path at the start of a detail: absolute (POSIX, a drive, a share) or an archive entry's name. */
const INIZIO_PERCORSO = /^(?:\/|[A-Za-z]:[\\/]|\\\\|(?:dati|memoria|esterni)\/)/;

/** What the page shows of an error: its message, and the path or name it carries ("" for none). */
export type MessaggioErrore = { testo: string; percorso: string };

function codice_di(errore: string): { codice: string; dettaglio: string | null } {
  const due_punti = errore.indexOf(":");
  if (due_punti < 0) return { codice: errore.trim(), dettaglio: null };
  return { codice: errore.slice(0, due_punti).trim(), dettaglio: errore.slice(due_punti + 1).trim() };
}

/** Whether the page has a message for the code: its own, or the internal one. */
export function codice_noto(t: Traduttore, codice: string): boolean {
  return CODICI_INTERNI.has(codice) || t(`errore.${codice}`) !== `errore.${codice}`;
}

/** Whether a text begins with a code the page knows, alone or followed by ":". */
function inizia_con_codice(t: Traduttore, testo: string): boolean {
  const { codice } = codice_di(testo);
  return FORMA_CODICE.test(codice) && codice_noto(t, codice);
}

/**
 * The message of an error text in the translator's language. An empty text
 * gives an empty message; a text whose code the page does not know (a
 * command the back end refused whole, a failure of the call itself) is shown
 * as an internal error with that code.
 */
export function messaggio_errore(t: Traduttore, errore: string): MessaggioErrore {
  if (errore.trim() === "") return { testo: "", percorso: "" };
  const { codice, dettaglio } = codice_di(errore);
  if (!FORMA_CODICE.test(codice) || !codice_noto(t, codice) || CODICI_INTERNI.has(codice))
    return { testo: t("errore.interno", { codice }), percorso: "" };
  let testo = t(`errore.${codice}`);
  let percorso = "";
  let resto = dettaglio ?? "";
  if (DETTAGLIO_NOME.has(codice)) {
    percorso = resto;
    resto = "";
  } else if (DETTAGLIO_NOME_E_CAUSA.has(codice)) {
    const fine = resto.indexOf(": ");
    percorso = fine < 0 ? resto : resto.slice(0, fine);
    resto = fine < 0 ? "" : resto.slice(fine + 2);
  } else if (!inizia_con_codice(t, resto) && INIZIO_PERCORSO.test(resto)) {
    const fine = resto.indexOf(": ");
    percorso = fine < 0 ? resto : resto.slice(0, fine);
    resto = fine < 0 ? "" : resto.slice(fine + 2);
  }
  if (inizia_con_codice(t, resto)) {
    const dentro = messaggio_errore(t, resto);
    if (dentro.testo !== testo) testo = `${testo} ${dentro.testo}`;
    percorso ||= dentro.percorso;
  }
  return { testo, percorso };
}

/** The message as one line of text: the message, then the path or name it carries. */
export function testo_errore(lingua: string, errore: string): string {
  const m = messaggio_errore((chiave, valori) => traduci(lingua, chiave, valori), errore);
  return m.percorso ? `${m.testo} ${m.percorso}` : m.testo;
}

/**
 * A line of a list that names a path and what went wrong with it ("path:
 * code: detail", as the mirror's failures and the restore's links are
 * written): the path, and the message of the reason. A reason that is not a
 * code of the back end is its wording, not shown; `altrimenti` is the
 * message then.
 */
export function riga_con_percorso(t: Traduttore, riga: string, altrimenti = ""): MessaggioErrore {
  for (let i = riga.indexOf(": "); i >= 0; i = riga.indexOf(": ", i + 1)) {
    const motivo = riga.slice(i + 2);
    if (inizia_con_codice(t, motivo)) {
      const m = messaggio_errore(t, motivo);
      return { testo: m.testo, percorso: riga.slice(0, i) };
    }
  }
  const i = riga.indexOf(": ");
  return { testo: altrimenti, percorso: i < 0 ? riga : riga.slice(0, i) };
}

/**
 * Lines "{path}: {reason}", each on a row of its own: the path as code, the
 * reason in the page's words (`altrimenti` when it is no known code).
 */
export function RigheConMotivo({ t, righe, altrimenti = "" }: { t: Traduttore; righe: string[]; altrimenti?: string }) {
  return (
    <>
      {righe.map((riga, n) => {
        const r = riga_con_percorso(t, riga, altrimenti);
        return (
          <div class="riga-fine" key={n}>
            <code>{r.percorso}</code>
            <span>{r.testo}</span>
          </div>
        );
      })}
    </>
  );
}

/** The alarm line: a paragraph in the warning colour; nothing when there is no text. */
export function RigaAllarme({ testo }: { testo: string | null | undefined }) {
  if (!testo) return null;
  return <p class="allarme">{testo}</p>;
}

/**
 * A command's error as an alarm line: its message, and the path or name it
 * carries on a line of its own. A new error is announced and takes the focus.
 */
export function RigaErrore({ t, errore }: { t: Traduttore; errore: string | null | undefined }) {
  const m = messaggio_errore(t, errore ?? "");
  const ref = usa_esito<HTMLParagraphElement>(m.testo && `${m.testo} ${m.percorso}`.trim());
  if (!m.testo) return null;
  return (
    <p class="allarme" tabIndex={-1} ref={ref}>
      {m.testo}
      {m.percorso ? (
        <>
          <br />
          <span class="percorso">{m.percorso}</span>
        </>
      ) : null}
    </p>
  );
}
