// Command errors as the page shows them, and the alarm line that shows them.

import { traduci } from "./testi";

/**
 * The message for a command's error text: the code before the first ":" (trimmed)
 * looked up as "errore." + code; a code without a message of its own gives the
 * error text back whole, as the back end wrote it.
 */
export function testo_errore(lingua: string, errore: string): string {
  const due_punti = errore.indexOf(":");
  const codice = (due_punti < 0 ? errore : errore.slice(0, due_punti)).trim();
  const chiave = `errore.${codice}`;
  const messaggio = traduci(lingua, chiave);
  return messaggio === chiave ? errore : messaggio;
}

/** The alarm line: a paragraph in the warning colour; nothing when there is no text. */
export function RigaAllarme({ testo }: { testo: string | null | undefined }) {
  if (!testo) return null;
  return <p class="allarme">{testo}</p>;
}
