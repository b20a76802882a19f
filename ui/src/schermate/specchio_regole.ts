// Rules of the mirror screen that need no page.

import type { ArgomentiAnteprimaSpecchio, ArgomentiEseguiSpecchio } from "../contratto";
import { password_accettabile } from "./esporta_regole";

export interface ModuloSpecchio {
  radici: string[];
  destinazione: string;
  cache: boolean;
  cifra: boolean;
  password: string;
  ripetizione: string;
  elimina: boolean;
}

/** The password only matters while encryption is on. */
const password_in_regola = (m: ModuloSpecchio): boolean =>
  !m.cifra || password_accettabile(m.password, m.ripetizione);

export const anteprima_possibile = (m: ModuloSpecchio, occupato: boolean): boolean =>
  m.radici.length > 0 && m.destinazione !== "" && !occupato && password_in_regola(m);

export const esecuzione_possibile = (m: ModuloSpecchio, occupato: boolean): boolean =>
  !occupato && password_in_regola(m);

export const argomenti_anteprima = (m: ModuloSpecchio): ArgomentiAnteprimaSpecchio => ({
  radici: [...m.radici],
  destinazione: m.destinazione,
  conCache: m.cache,
  cifra: m.cifra,
});

/** A plain run sends the empty text: the back end encrypts exactly when it gets a password. */
export const argomenti_esegui = (m: ModuloSpecchio): ArgomentiEseguiSpecchio => ({
  radici: [...m.radici],
  destinazione: m.destinazione,
  conCache: m.cache,
  elimina: m.elimina,
  password: m.cifra ? m.password : "",
});

/**
 * Switching encryption changes what a preview compares, so the preview goes;
 * switching it off also forgets both password fields.
 */
export function con_cifra(m: ModuloSpecchio, cifra: boolean): ModuloSpecchio {
  return cifra ? { ...m, cifra } : { ...m, cifra, password: "", ripetizione: "" };
}

export const MOSTRATE = 200;

/** The deletions listed on the page and how many more there are. */
export function eliminazioni_mostrate(da_eliminare: readonly string[]): { righe: string[]; altri: number } {
  return { righe: da_eliminare.slice(0, MOSTRATE), altri: Math.max(0, da_eliminare.length - MOSTRATE) };
}
