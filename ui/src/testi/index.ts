// The interface texts in three languages and their lookup.

import { en, type ChiaveTesto } from "./en";
import { it } from "./it";
import { es } from "./es";
import { lingua_preferita } from "../ponte";

export type { ChiaveTesto };

export type Lingua = "en" | "it" | "es";

export const LINGUE: readonly Lingua[] = ["it", "en", "es"];

/** The three tables, keyed by language code. */
export const TestiInterfaccia: Record<Lingua, Record<string, string>> = { en, it, es };

/**
 * Placeholder values, filled in the order given: pairs of a name and a text, or
 * an object whose entries are taken in their order. Counts may be given as
 * numbers; they are written in decimal digits.
 */
export type Valori =
  | readonly (readonly [string, string | number])[]
  | Readonly<Record<string, string | number>>;

/**
 * The bound lookup every screen receives. The key is a text: keys composed at
 * run time (an error code, a category) are looked up like the others.
 */
export type Traduttore = (chiave: string, valori?: Valori) => string;

export function e_lingua(codice: unknown): codice is Lingua {
  return codice === "en" || codice === "it" || codice === "es";
}

/**
 * The text of a key in a language, English when that table lacks it, the key
 * itself when no table has it; placeholders "{name}" are replaced by their
 * values as they are, a placeholder without a value stays.
 */
export function traduci(lingua: string, chiave: string, valori?: Valori): string {
  const tabella = e_lingua(lingua) ? TestiInterfaccia[lingua] : undefined;
  let testo = (tabella && Object.hasOwn(tabella, chiave) ? tabella[chiave] : undefined) ??
    (Object.hasOwn(en, chiave) ? en[chiave as ChiaveTesto] : undefined) ??
    chiave;
  const coppie = valori === undefined ? [] : Array.isArray(valori) ? valori : Object.entries(valori);
  for (const [nome, valore] of coppie as [string, string | number][]) {
    testo = testo.split(`{${nome}}`).join(String(valore));
  }
  return testo;
}

/** The language the page starts in: the first two letters of a tag, "en" unless "it" or "es". */
export function lingua_da_etichetta(etichetta: string): Lingua {
  const due = etichetta.slice(0, 2).toLowerCase();
  return due === "it" || due === "es" ? due : "en";
}

export function lingua_sistema(): Lingua {
  return lingua_da_etichetta(lingua_preferita());
}

/**
 * The key for a count of `n`: the singular's ("<key>.uno") for exactly one,
 * where the tables have one, else the key itself (the plural's). The three
 * languages use the singular for one alone.
 */
export function per_numero(n: number, chiave: string): string {
  const uno = `${chiave}.uno`;
  return n === 1 && Object.hasOwn(en, uno) ? uno : chiave;
}

/** A count and its word: "1 file", "3 files". */
export function conteggio(t: Traduttore, n: number, chiave: string): string {
  return `${n} ${t(per_numero(n, chiave))}`;
}

export function traduttore(lingua: Lingua): Traduttore {
  return (chiave, valori) => traduci(lingua, chiave, valori);
}
