// The commands a screen runs: whether each of its jobs is running, the one
// error line the jobs share, and the guard against answers that come too late.
//
//   const lavori = usa_comando<"ispezione" | "importa">();
//   await lavori.esegui("ispezione", () => comandi.ispeziona_archivio(a), setIspezione);
//   lavori.in_corso("ispezione"), lavori.errore
//
// A job runs one call at a time as far as the screen is concerned: a new call
// of the same job supersedes the one before, whose answer is then dropped, and
// the job shows as running until its latest call has answered. Starting any
// job empties the error line; a failure writes its text there (raw, as the
// back end wrote it) with the job it came from. An answer is dropped, and
// changes nothing, when it comes for a call that was superseded or let go
// (`dimentica`, `superata`) or after the screen has gone.
//
// A screen whose jobs have separate error lines uses one of these per line.

import { useEffect, useRef, useState } from "preact/hooks";
import type { Avanzamento } from "./contratto";
import { ascolta, come_testo } from "./ponte";

export type StatoLavoro = "fermo" | "in_corso" | "fatto" | "fallito";

/** What a call came to for the screen. */
export type Esito<T> =
  | { esito: "fatto"; valore: T }
  | { esito: "fallito"; errore: string }
  /** Superseded, let go, or answered after the screen had gone. */
  | { esito: "scartato" };

export type Lavori<L extends string> = {
  stato: (quale: L) => StatoLavoro;
  in_corso: (quale: L) => boolean;
  /** The error line: the last failure's text, "" from the moment a job starts. */
  errore: string;
  /** The job the error line belongs to: the one that last started or failed. */
  da: L | null;
  /**
   * Runs a call of the job; resolves with what it came to, never rejects.
   * `applica` gets the answer when it is taken, together with the job's own
   * change, so that the screen draws both at once.
   */
  esegui: <T>(quale: L, chiamata: () => Promise<T>, applica?: (valore: T) => void) => Promise<Esito<T>>;
  /** The screen has moved on: the job is no longer running for it and its answer is dropped. */
  dimentica: (quale: L) => void;
  /** What was asked has changed: the answer is dropped, the job runs until it comes. */
  superata: (quale: L) => void;
};

type Linea<L> = { errore: string; da: L | null };

export function usa_comando<L extends string>(): Lavori<L> {
  const [stati, setStati] = useState<Partial<Record<L, StatoLavoro>>>({});
  const [linea, setLinea] = useState<Linea<L>>({ errore: "", da: null });
  // Per job, the call it is waiting for; any other call's answer is dropped.
  const attese = useRef(new Map<L, number>());
  // Calls still waited for whose answer is dropped when it comes.
  const superate = useRef(new Set<number>());
  const ultima = useRef(0);

  useEffect(
    () => () => {
      attese.current.clear();
    },
    [],
  );

  const metti = (quale: L, stato: StatoLavoro) => setStati((s) => ({ ...s, [quale]: stato }));

  const esegui = async <T>(quale: L, chiamata: () => Promise<T>, applica?: (valore: T) => void): Promise<Esito<T>> => {
    const mia = ++ultima.current;
    attese.current.set(quale, mia);
    metti(quale, "in_corso");
    setLinea({ errore: "", da: quale });
    let esito: Esito<T>;
    try {
      esito = { esito: "fatto", valore: await chiamata() };
    } catch (e) {
      esito = { esito: "fallito", errore: come_testo(e) };
    }
    const superata = superate.current.delete(mia);
    if (attese.current.get(quale) !== mia) return { esito: "scartato" };
    attese.current.delete(quale);
    if (superata) {
      metti(quale, "fermo");
      return { esito: "scartato" };
    }
    if (esito.esito === "fatto") {
      applica?.(esito.valore);
      metti(quale, "fatto");
    } else {
      metti(quale, "fallito");
      setLinea({ errore: esito.errore, da: quale });
    }
    return esito;
  };

  const dimentica = (quale: L) => {
    attese.current.delete(quale);
    metti(quale, "fermo");
  };

  const superata = (quale: L) => {
    const mia = attese.current.get(quale);
    if (mia !== undefined) superate.current.add(mia);
  };

  return {
    stato: (quale) => stati[quale] ?? "fermo",
    in_corso: (quale) => stati[quale] === "in_corso",
    errore: linea.errore,
    da: linea.da,
    esegui,
    dimentica,
    superata,
  };
}

/** A fresh identity for a long job: the back end puts it in the job's progress records and its outcome. */
export function nuovo_lavoro(): string {
  const casuali = new Uint8Array(12);
  crypto.getRandomValues(casuali);
  return `pagina-${[...casuali].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

export type AvanzamentoLavori<L extends string> = {
  /** The last record of the job's latest call; null before its first record (or its seed). */
  ultimo: (quale: L) => Avanzamento | null;
  /**
   * Before a call of the job: its identity, to send as `lavoro`. From then on
   * the job shows only that call's records, starting from `seme` (or none);
   * the records of the job's earlier calls, and of every job this screen did
   * not start, are dropped.
   */
  avvia: (quale: L, seme?: Avanzamento | null) => string;
};

/**
 * The progress of a screen's jobs, from one progress event: per job, the
 * last record of the call the screen started last. Several jobs report under
 * one event name at once (another screen's, or one a page before this one
 * started and left running), so a record is kept only for the job whose
 * identity it names.
 */
export function usa_avanzamento<L extends string>(evento: "export-avanzamento" | "import-avanzamento"): AvanzamentoLavori<L> {
  const [ultimi, setUltimi] = useState<Partial<Record<L, Avanzamento | null>>>({});
  const propri = useRef(new Map<string, L>());
  useEffect(
    () =>
      ascolta(evento, (a) => {
        const quale = a && typeof a.lavoro === "string" ? propri.current.get(a.lavoro) : undefined;
        if (quale !== undefined) setUltimi((u) => ({ ...u, [quale]: a }));
      }),
    [evento],
  );
  return {
    ultimo: (quale) => ultimi[quale] ?? null,
    avvia: (quale, seme = null) => {
      for (const [lavoro, di] of propri.current) if (di === quale) propri.current.delete(lavoro);
      const lavoro = nuovo_lavoro();
      propri.current.set(lavoro, quale);
      setUltimi((u) => ({ ...u, [quale]: seme }));
      return lavoro;
    },
  };
}
