// A command's answer read as JSON.parse reads it, but a long one a piece at
// a time: the inspection of an archive of hundreds of thousands of files
// answers tens of megabytes, and reading them in one go would hold the page
// (no click, no repaint) for most of a second. Between pieces the page gets
// its turn. The answer may also come as the pieces it arrived in, which are
// read one after the other: joining tens of megabytes into one text is a
// long step of its own.

/** From this many characters on, a text is read in pieces. */
export const SOGLIA_A_PEZZI = 1 << 20;

/** How long one piece may take, in milliseconds. */
export const DURATA_PEZZO_MS = 8;

/** Gives the page its turn: the next piece runs in a task of its own. */
export function cedi_il_turno(): Promise<void> {
  return new Promise((fatto) => setTimeout(fatto, 0));
}

export type OpzioniLettura = {
  /** Called between pieces; the reading goes on when it resolves. */
  pausa?: () => Promise<void>;
  /** The clock that measures a piece, in milliseconds. */
  ora?: () => number;
  /** From this many characters on the text is read in pieces (SOGLIA_A_PEZZI). */
  soglia?: number;
};

/**
 * The value of a JSON text, as JSON.parse gives it (a text that is not JSON
 * is refused with a SyntaxError), given whole or as its pieces in order. A
 * text shorter than SOGLIA_A_PEZZI is read at once.
 */
export async function leggi_json(testo: string | readonly string[], opzioni: OpzioniLettura = {}): Promise<unknown> {
  const pezzi = typeof testo === "string" ? [testo] : testo;
  let lunghezza = 0;
  for (const p of pezzi) lunghezza += p.length;
  if (lunghezza < (opzioni.soglia ?? SOGLIA_A_PEZZI)) return JSON.parse(pezzi.length === 1 ? pezzi[0] : pezzi.join(""));
  return leggi_a_pezzi(pezzi, lunghezza, opzioni.pausa ?? cedi_il_turno, opzioni.ora ?? (() => performance.now()));
}

type Aperto = { oggetto: Record<string, unknown> | null; elenco: unknown[] | null; chiave: string | null };

const NUMERO = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;

/** What may come next. */
const Attesa = {
  valore: 0,
  valore_o_fine: 1, // right after "["
  chiave_o_fine: 2, // right after "{"
  chiave: 3,
  due_punti: 4,
  virgola_o_fine: 5,
} as const;
type Attesa = (typeof Attesa)[keyof typeof Attesa];

function errore(posizione: number, lunghezza: number): SyntaxError {
  return new SyntaxError(`JSON non valido alla posizione ${posizione} di ${lunghezza}`);
}

function metti(o: Record<string, unknown>, chiave: string, valore: unknown): void {
  // As JSON.parse does: "__proto__" is a key like any other.
  if (chiave === "__proto__") Object.defineProperty(o, chiave, { value: valore, writable: true, enumerable: true, configurable: true });
  else o[chiave] = valore;
}

async function leggi_a_pezzi(
  pezzi: readonly string[],
  lunghezza: number,
  pausa: () => Promise<void>,
  ora: () => number,
): Promise<unknown> {
  // The text at hand: what is left of the pieces read so far, from the
  // value it stopped in, then the next piece; `base` is where it begins in
  // the whole.
  let testo = "";
  let n = 0;
  let base = 0;
  let dopo = 0;
  const pila: Aperto[] = [];
  let attesa: Attesa = Attesa.valore;
  let radice: unknown;
  let finito = false;
  let i = 0;
  let inizio = ora();
  let passi = 0;

  // A value is complete: into the container open above it, or it is the whole.
  const completo = (v: unknown) => {
    const cima = pila[pila.length - 1];
    if (!cima) {
      radice = v;
      finito = true;
    } else if (cima.elenco) {
      cima.elenco.push(v);
    } else {
      metti(cima.oggetto!, cima.chiave!, v);
      cima.chiave = null;
    }
    attesa = Attesa.virgola_o_fine;
  };

  const sbaglio = () => errore(base + i, lunghezza);

  // The string that begins at i (a quotation mark): its value and its end.
  // Refused, with i where it was, when it does not end in the text at hand.
  const stringa = (): string => {
    let fine = testo.indexOf('"', i + 1);
    for (;;) {
      if (fine < 0) throw sbaglio();
      let barre = 0;
      while (testo.charCodeAt(fine - 1 - barre) === 92) ++barre;
      if (barre % 2 === 0) break;
      fine = testo.indexOf('"', fine + 1);
    }
    const grezza = testo.slice(i, fine + 1);
    const valore =
      grezza.includes("\\") || /[\u0000-\u001f]/.test(grezza) ? (JSON.parse(grezza) as string) : grezza.slice(1, -1);
    i = fine + 1;
    return valore;
  };

  for (;;) {
    if (i >= n) {
      if (dopo === pezzi.length) break;
      base += n;
      testo = pezzi[dopo++];
      n = testo.length;
      i = 0;
      continue;
    }
    if (++passi === 4096) {
      passi = 0;
      if (ora() - inizio >= DURATA_PEZZO_MS) {
        await pausa();
        inizio = ora();
      }
    }
    // Every refusal leaves i where the value or mark it stopped at begins;
    // while pieces remain, that may be a value that goes on in the next one,
    // read again once the next piece is joined to what is left.
    try {
      const c = testo.charCodeAt(i);
      if (c === 32 || c === 10 || c === 13 || c === 9) {
        ++i;
        continue;
      }
      if (finito) throw sbaglio();
      switch (attesa as Attesa) {
        case Attesa.chiave_o_fine:
        case Attesa.chiave:
          if (c === 125 && attesa === Attesa.chiave_o_fine) {
            ++i;
            completo(pila.pop()!.oggetto);
            continue;
          }
          if (c !== 34) throw sbaglio();
          pila[pila.length - 1].chiave = stringa();
          attesa = Attesa.due_punti;
          continue;
        case Attesa.due_punti:
          if (c !== 58) throw sbaglio();
          ++i;
          attesa = Attesa.valore;
          continue;
        case Attesa.virgola_o_fine: {
          const cima = pila[pila.length - 1];
          if (c === 44) {
            ++i;
            attesa = cima.elenco ? Attesa.valore : Attesa.chiave;
          } else if ((c === 93 && cima.elenco) || (c === 125 && cima.oggetto)) {
            ++i;
            pila.pop();
            completo(cima.elenco ?? cima.oggetto);
          } else {
            throw sbaglio();
          }
          continue;
        }
        case Attesa.valore_o_fine:
          if (c === 93) {
            ++i;
            completo(pila.pop()!.elenco);
            continue;
          }
          break;
        case Attesa.valore:
          break;
      }
      // A value begins here.
      if (c === 123) {
        ++i;
        pila.push({ oggetto: {}, elenco: null, chiave: null });
        attesa = Attesa.chiave_o_fine;
      } else if (c === 91) {
        ++i;
        pila.push({ oggetto: null, elenco: [], chiave: null });
        attesa = Attesa.valore_o_fine;
      } else if (c === 34) {
        completo(stringa());
      } else if (testo.startsWith("true", i)) {
        i += 4;
        completo(true);
      } else if (testo.startsWith("false", i)) {
        i += 5;
        completo(false);
      } else if (testo.startsWith("null", i)) {
        i += 4;
        completo(null);
      } else {
        NUMERO.lastIndex = i;
        const m = NUMERO.exec(testo);
        // A number that reaches the end of the text at hand may go on in the next piece.
        if (!m || (dopo < pezzi.length && i + m[0].length + 2 >= n)) throw sbaglio();
        i += m[0].length;
        completo(Number(m[0]));
      }
    } catch (e) {
      if (!(e instanceof SyntaxError) || dopo === pezzi.length) throw e;
      base += i;
      testo = testo.slice(i) + pezzi[dopo++];
      n = testo.length;
      i = 0;
    }
  }
  if (!finito) throw sbaglio();
  return radice;
}
