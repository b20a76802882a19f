// What the shell hands each screen. Every screen gets `t`; the rest is per screen.
//
// Screens reach the back end only through ../ponte (the methods of `comandi`,
// `ascolta`, the dialogs), typed by ../contratto; a failed command rejects
// with its error text, which `come_testo` gives back as a string for
// `testo_errore` (../errori) and `RigaAllarme`.
// Shared pieces: formatta_bytes and tempo_rimasto (../formati), origine_comune
// and nome_file (../percorsi), BarraAvanzamento (../avanzamento), Interruttore
// (../interruttore).

import type { ModoEsporta } from "../contratto";
import type { Lingua, Traduttore } from "../testi";

/** The ids of the screens the shell switches between. */
export type IdSchermata =
  | "home"
  | "intelligente"
  | "completo"
  | "differenziale"
  | "incrementale"
  | "specchio"
  | "apri"
  | "importa"
  | "impianta"
  | "impostazioni";

export const ID_SCHERMATE: readonly IdSchermata[] = [
  "home",
  "intelligente",
  "completo",
  "differenziale",
  "incrementale",
  "specchio",
  "apri",
  "importa",
  "impianta",
  "impostazioni",
];

export type PropsHome = {
  t: Traduttore;
  vai: (id: IdSchermata) => void;
};

export type PropsEsporta = {
  t: Traduttore;
  lingua: Lingua;
  /** Absent for the smart mode, which is the default. */
  modo?: ModoEsporta;
  indietro: () => void;
};

export type PropsSpecchio = {
  t: Traduttore;
  lingua: Lingua;
  indietro: () => void;
};

export type PropsApri = {
  t: Traduttore;
  lingua: Lingua;
  /** The preset archive, "" for none. */
  preset: string;
  indietro: () => void;
  vaiARipristino: (archivio: string) => void;
};

export type ModoImporta = "ripristina" | "impianta";

export type PropsImporta = {
  t: Traduttore;
  lingua: Lingua;
  preset: string;
  modo: ModoImporta;
  indietro: () => void;
};

export type PropsImpostazioni = {
  t: Traduttore;
  lingua: Lingua;
  cambiaLingua: (lingua: Lingua) => void;
  installato: boolean;
  cartella: string;
  installata: () => void;
  indietro: () => void;
};

export type PropsBenvenuto = {
  t: Traduttore;
  lingua: Lingua;
  cambiaLingua: (lingua: Lingua) => void;
  /** The default install folder. */
  cartella: string;
  fatto: () => void;
};

export type SceltaId = "apri" | "importa" | "impianta";

export type PropsSceltaArchivio = {
  t: Traduttore;
  /** The archive path given at start. */
  file: string;
  scegli: (id: SceltaId) => void;
  annulla: () => void;
};
