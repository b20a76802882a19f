// Rules of the export screen that need no page: which mode shows what, name
// cleaning, the file-name hint, the password rule, the ticking of external
// folders and the fourteen arguments of "esporta".

import type { ArgomentiEsporta, ModoEsporta, PercorsoEsterno } from "../contratto";

export const modo_da_testo = (modo: string | undefined): ModoEsporta =>
  modo === "completo" || modo === "differenziale" || modo === "incrementale" ? modo : "intelligente";

/** Differential and incremental archives are links of a chain and need a base. */
export const modo_catena = (modo: ModoEsporta): boolean =>
  modo === "differenziale" || modo === "incrementale";

/** Every mode but the smart one takes whole folders and skips the analysis. */
export const modo_cartelle_intere = (modo: ModoEsporta): boolean => modo !== "intelligente";

/** Appends a folder unless the same text is already listed (letter case counts). */
export function aggiungi_cartella(cartelle: readonly string[], percorso: string): string[] {
  return cartelle.includes(percorso) ? [...cartelle] : [...cartelle, percorso];
}

export const LUNGHEZZA_NOME = 60;

/**
 * The archive name as the field keeps it: the characters a Windows file name
 * cannot hold become "-", and nothing beyond 60 UTF-16 units is taken.
 * Blanks are kept; the hint trims them, the back end gets the text as typed.
 */
export function pulisci_nome(testo: string): string {
  return testo.replace(/[\\/:*?"<>|]/g, "-").slice(0, LUNGHEZZA_NOME);
}

const due = (n: number): string => String(n).padStart(2, "0");

/** Local date and time as YYYY-MM-DD_HH-MM, the form archive names carry. */
export function timbro_data(ora: Date): string {
  return (
    `${ora.getFullYear()}-${due(ora.getMonth() + 1)}-${due(ora.getDate())}` +
    `_${due(ora.getHours())}-${due(ora.getMinutes())}`
  );
}

/** The archive goes in the clear only in a whole-folder mode with both fields empty. */
export function senza_password(modo: ModoEsporta, password: string, conferma: string): boolean {
  return modo_cartelle_intere(modo) && password === "" && conferma === "";
}

/** The hint shown under the name field; the back end has the last word on the name. */
export function nome_file_previsto(nome: string, in_chiaro: boolean, ora: Date): string {
  const base = nome.trim() === "" ? "parvex" : nome.trim();
  return `${base}_${timbro_data(ora)}${in_chiaro ? ".tar.gz" : ".age"}`;
}

/** The two alarm lines under the password fields, shared with the mirror screen. */
export function avvisi_password(password: string, conferma: string): { corta: boolean; diverse: boolean } {
  return {
    corta: password.length > 0 && password.length < 8,
    diverse: conferma.length > 0 && conferma !== password,
  };
}

/** The password rule for creating encrypted output. */
export const password_accettabile = (password: string, conferma: string): boolean =>
  password.length >= 8 && password === conferma;

export interface StatoModulo {
  cartelle: string[];
  destinazione: string;
  password: string;
  conferma: string;
  base: string;
  esportando: boolean;
}

/** When the export button may be pressed. The analysis plays no part in it. */
export function esportazione_possibile(modo: ModoEsporta, s: StatoModulo): boolean {
  return (
    s.cartelle.length > 0 &&
    s.destinazione !== "" &&
    (senza_password(modo, s.password, s.conferma) || password_accettabile(s.password, s.conferma)) &&
    (!modo_catena(modo) || s.base !== "") &&
    !s.esportando
  );
}

/**
 * Whether the user can change the tick of an external folder: one inside a
 * root, inside another listed folder, or missing is carried (or not) by
 * something else and its box stays locked.
 */
export const esterno_spuntabile = (e: PercorsoEsterno): boolean =>
  !e.gia_coperto && e.contenuto_in === null && e.esiste;

/**
 * Ticks after an analysis: the folders in use, in the list's order, among
 * those the user can untick. A locked box is never ticked, so what is sent is
 * always what the screen shows and the user can change.
 */
export function spunte_iniziali(esterni: readonly PercorsoEsterno[]): string[] {
  return esterni.filter((e) => e.in_uso && esterno_spuntabile(e)).map((e) => e.percorso);
}

/** Ticking appends at the end (order of ticking); unticking removes. */
export function cambia_spunta(spunte: readonly string[], percorso: string, acceso: boolean): string[] {
  const senza = spunte.filter((p) => p !== percorso);
  return acceso ? [...senza, percorso] : senza;
}

export interface Interruttori {
  includiSegreti: boolean;
  includiMedia: boolean;
  includiCopieSpecchio: boolean;
  includiMemoria: boolean;
  conCache: boolean;
}

/**
 * The fourteen arguments, every key always present. The whole-folder modes
 * take everything that is in the folders and nothing outside them; the smart
 * mode never carries build caches.
 */
export function argomenti_esporta(
  modo: ModoEsporta,
  s: StatoModulo & Interruttori & { nome: string; basePassword: string; spunte: readonly string[] },
  lingua: string,
): ArgomentiEsporta {
  const intere = modo_cartelle_intere(modo);
  const catena = modo_catena(modo);
  return {
    radici: [...s.cartelle],
    esterni: intere ? [] : [...s.spunte],
    destinazione: s.destinazione,
    password: senza_password(modo, s.password, s.conferma) ? "" : s.password,
    nome: s.nome,
    modo,
    conCache: intere ? s.conCache : false,
    base: catena ? s.base : null,
    basePassword: catena ? s.basePassword : null,
    includiSegreti: intere ? true : s.includiSegreti,
    includiMedia: intere ? true : s.includiMedia,
    includiCopieSpecchio: intere ? true : s.includiCopieSpecchio,
    includiMemoria: intere ? true : s.includiMemoria,
    lingua,
  };
}
