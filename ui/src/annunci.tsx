// What a screen reader is told when a job ends: the page's one live region,
// which the shell draws once and keeps, and the hook that announces an
// outcome and moves the keyboard focus to where it is shown.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

type Regione = { annuncia: (testo: string) => void; ritira: (testo: string) => void };

let regione: Regione | null = null;

/** Says a text through the live region (politely: after what is being read). */
export function annuncia(testo: string): void {
  regione?.annuncia(testo);
}

/** The outcome is no longer shown: the region lets go of it, if it still holds it. */
export function ritira(testo: string): void {
  regione?.ritira(testo);
}

/**
 * The live region: out of sight, read by screen readers whenever its text
 * changes. The same outcome twice in a row is said twice: the region is
 * emptied first and filled a moment later. It holds the outcome shown, and
 * nothing once that is gone.
 */
export function RegioneAnnunci() {
  const [testo, setTesto] = useState("");
  useEffect(() => {
    let attesa: ReturnType<typeof setTimeout> | undefined;
    let ultimo = "";
    regione = {
      annuncia(nuovo) {
        clearTimeout(attesa);
        setTesto("");
        ultimo = nuovo;
        attesa = setTimeout(() => setTesto(nuovo), 50);
      },
      ritira(vecchio) {
        if (vecchio !== ultimo) return;
        clearTimeout(attesa);
        ultimo = "";
        setTesto("");
      },
    };
    return () => {
      clearTimeout(attesa);
      regione = null;
    };
  }, []);
  return (
    <div class="solo-lettori" role="status" aria-live="polite" aria-atomic="true">
      {testo}
    </div>
  );
}

/**
 * For the element that shows a job's outcome (a result's heading, an error
 * line; it takes `tabIndex={-1}`): each time it is drawn with a new outcome,
 * the outcome is announced and the focus moves to it. An empty text is no
 * outcome.
 */
export function usa_esito<T extends HTMLElement>(testo: string | null | undefined) {
  const ref = useRef<T>(null);
  // Before the outcome is painted: what is typed next goes where it is.
  useLayoutEffect(() => {
    if (!testo) return;
    annuncia(testo);
    ref.current?.focus({ preventScroll: false });
    return () => ritira(testo);
  }, [testo]);
  return ref;
}
