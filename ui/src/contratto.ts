// The page's contract with the back end, in one place: every command with the
// arguments it decodes and the answer it gives, every event with what it
// carries, and the records they are made of. Keys and field names are the
// back end's own (arguments in camelCase as it decodes them, records in the
// order it writes their fields); a field the page does not read is still
// listed, so a record here is the whole record that arrives.
//
// Nothing here moves data: ../ponte sends the calls. `invoca` and `ascolta`
// there are typed from these tables, and `comandi` gives one method per
// command, so a misspelled command, a missing or mistyped argument, or a wrong
// reading of an answer is a type error. A unit test holds this file against
// the back end's own sources: the command names against its table of
// commands, each command's keys against what its body decodes, and each
// record's fields against the record's declaration there.

// ---------------------------------------------------------------------------
// Records

/** One entry of the in-memory log, as `leggi_log` lists them oldest first. */
export type VoceLog = { istante: string; livello: string; messaggio: string };

/** The start-up state, as `stato_avvio` answers it. */
export type StatoAvvio = {
  primo_avvio: boolean;
  installato: boolean;
  /** "it", "en" or "es" once chosen, null before. */
  lingua: string | null;
  /** The default install folder. */
  cartella: string;
};

/** What the update check found. */
export type InfoAggiornamento = { disponibile: boolean; qui: string; ultima: string; dove: string };

/** One progress record, as the events "export-avanzamento" and "import-avanzamento" carry it. */
export type Avanzamento = {
  fase: string;
  file: number;
  bytes: number;
  bytes_totali: number;
  corrente: string;
  file_totali: number;
  bytes_file: number;
  bytes_file_totali: number;
  /** The job the record belongs to: the identity its command was sent as `lavoro`. */
  lavoro: string;
};

/** What the page names a long job with when it starts it, and its outcome carries back. */
export type ConLavoro = { lavoro?: string };

/** What an outcome of a long job carries after its own fields: the job's identity. */
export type IdentitaLavoro = { lavoro: string };

/** A root's git state. */
export type StatoGit = {
  is_repo: boolean;
  remote: string | null;
  branch: string | null;
  commit_non_pushati: number;
  file_sporchi: number;
};

/** One link found under a root. */
export type JunctionTrovata = { percorso: string; destinazione: string; destinazione_interna: boolean };

/** One git-ignored entry worth carrying. */
export type VoceDaPortare = {
  percorso: string;
  bytes: number;
  categoria: string;
  sensibile: boolean;
};

/** One build-cache folder left out (or the group of them all). */
export type CacheEsclusa = { percorso: string; bytes: number; raggruppate: number };

/** The coding assistant's memory folder that belongs to a root. */
export type MemoriaAssistente = { percorso: string; chiave: string; agganciata_a: string; file: number; bytes: number };

/** A warning of the analysis: its code and the values its text takes. */
export type Avviso = { codice: string; parametri: Record<string, string> };

/** The analysis of one root, as `scansiona` answers it per root. */
export type RadiceAnalizzata = {
  radice: string;
  esiste: boolean;
  git: StatoGit;
  junction: JunctionTrovata[];
  da_portare: VoceDaPortare[];
  cache_escluse: CacheEsclusa[];
  programmi_richiesti: string[];
  memoria: MemoriaAssistente | null;
  bytes_da_archiviare: number;
  fermata: boolean;
  avvisi: Avviso[];
};

/** One folder configured outside the roots, as `percorsi_esterni` answers it. */
export type PercorsoEsterno = {
  percorso: string;
  riconoscitore: string;
  origini: string[];
  esiste: boolean;
  bytes: number;
  file: number;
  gia_coperto: boolean;
  contenuto_in: string | null;
  in_uso: boolean;
};

/** One dependency step of a restored project. */
export type PassoDipendenza = {
  genere: string;
  cartella: string;
  comando: string;
  soddisfatto: boolean;
  lungo: boolean;
  /** What the check found; "" when there is nothing to say. */
  dettaglio: string;
};

/** The outcome of a step run in its console, as "dipendenza-esito" carries it. */
export type EsitoPassoDipendenza = { genere: string; cartella: string; soddisfatto: boolean; codice: number | null };

/** The outcome of an install run in its console, as "installazione-esito" carries it. */
export type EsitoInstallazione = { id: string; installato: boolean; codice: number | null };

/** The export modes, as `esporta` takes them in `modo`. */
export type ModoEsporta = "intelligente" | "completo" | "differenziale" | "incrementale";

/** The six counts and paths of a finished export. */
export type EsitoEsporta = {
  archivio: string;
  guida: string;
  bytes_scritti: number;
  file_archiviati: number;
  saltati_per_flag: number;
  cambiati_durante: number;
  /** The first of the files found but not read whole, so not in the archive (all of them counted in `cambiati_durante`). */
  non_archiviati: string[];
  /** How many files, folders and links were left out for their names (counted in `cambiati_durante` too). */
  lasciati_per_nome: number;
  /** The first of them, each "{entry}: {reason}". */
  per_nome: string[];
};

export type JunctionLetta = { percorso: string; destinazione: string; destinazione_interna: boolean };

export type RadiceLetta = {
  slug: string;
  percorso_origine: string;
  git_remote: string | null;
  junction: JunctionLetta[];
};

export type OpzioniLette = {
  includi_segreti: boolean;
  includi_media: boolean;
  includi_copie_specchio: boolean;
  includi_memoria: boolean;
  /** Whether the build caches were carried; null in an archive written before this was recorded. */
  includi_cache: boolean | null;
};

/** The record of an archive made against a base: the link of a chain it is. */
export type CatenaLetta = {
  tipo: string;
  base_file: string;
  base_creato: string;
  progressivo: number;
  /** The chain's archives before this one, full archive first; empty when not known. */
  archivi: string[];
  /** The base's `id`; none when not known, and the base is then known by its stamp. */
  base_id?: string;
};

/** One row of an archive's index. */
export type VoceIndiceLetta = { percorso: string; bytes: number; modificato: number };

/** An archive's manifest, as the inspection hands it on. */
export type ManifestoLetto = {
  versione: number;
  modo: string;
  creato: string;
  utente_origine: string;
  radici: RadiceLetta[];
  memoria: [string, string][];
  percorsi_esterni: [string, string][];
  programmi: string[];
  opzioni: OpzioniLette;
  catena: CatenaLetta | null;
  indice: VoceIndiceLetta[];
  eliminati: string[];
  /** The archive's own identity; none in an archive written before it was recorded. */
  id?: string;
};

/** What `ispeziona_archivio` found in an archive, and what a restore would overwrite. */
export type AnteprimaArchivio = {
  manifesto: ManifestoLetto;
  file_totali: number;
  bytes_totali: number;
  /** Bytes per branch, ascending by branch. */
  per_ramo: [string, number][];
  utente_attuale: string;
  sovrascriverebbe: string[];
  sovrascriverebbe_memoria: string[];
};

/** One archive of a resolved chain, as `catena_archivio` lists them, full archive first. */
export type AnelloCatena = {
  file: string;
  tipo: string;
  creato: string;
  progressivo: number;
  /** The roots the link covers (their folder names). */
  radici: string[];
};

/** What a restore put back, and what is left to do by hand. */
export type EsitoImport = {
  file_estratti: number;
  junction_ricreate: string[];
  junction_fallite: string[];
  memoria_ripristinata: string[];
  da_fare_a_mano: string[];
  radici_ripristinate: string[];
  /** The archives a chain import restored, full archive first; [] for one archive. */
  anelli: AnelloCatena[];
  /** The first refused entries, each "{entry}: {reason}" (the count is in da_fare_a_mano). */
  rifiutate: string[];
  /** Replaced roots left aside in the destination ("{root}.parvex-vecchia-{hex}"), that could not be removed. */
  cartelle_vecchie: string[];
};

/** What a mirror run would do. */
export type AnteprimaSpecchio = {
  nuovi: number;
  aggiornati: number;
  invariati: number;
  da_eliminare: string[];
  bytes_da_scrivere: number;
  fermata: boolean;
  /** Folders that could not be listed, "{folder}: {reason}". */
  illeggibili: string[];
  /** Files the run leaves out for their names, "{file}: {reason}". */
  rifiutati: string[];
};

/** What a mirror run (or its decryption) did. */
export type EsitoSpecchio = {
  copiati: number;
  eliminati: number;
  bytes_scritti: number;
  cartelle: string[];
  falliti: string[];
  fermato: boolean;
};

// ---------------------------------------------------------------------------
// Arguments

/** The arguments of a command that decodes none. */
export type Nessuno = Record<string, never>;

/** The fourteen arguments of `esporta`, every key always present. */
export type ArgomentiEsporta = {
  radici: string[];
  esterni: string[];
  destinazione: string;
  password: string;
  nome: string;
  modo: ModoEsporta;
  conCache: boolean;
  /** null unless the mode is a chain mode. */
  base: string | null;
  basePassword: string | null;
  includiSegreti: boolean;
  includiMedia: boolean;
  includiCopieSpecchio: boolean;
  includiMemoria: boolean;
  lingua: string;
};

export type ArgomentiImporta = {
  archivio: string;
  password: string;
  destinazione: string;
  ripristinaMemoria: boolean;
  sostituisci: boolean;
};

/** A chain's import also takes the password of its earlier archives that `password` does not open. */
export type ArgomentiImportaCatena = ArgomentiImporta & { basePassword?: string | null };

export type ArgomentiAnteprimaSpecchio = {
  radici: string[];
  destinazione: string;
  conCache: boolean;
  cifra: boolean;
};

/** A plain run sends the empty text as its password. */
export type ArgomentiEseguiSpecchio = {
  radici: string[];
  destinazione: string;
  conCache: boolean;
  elimina: boolean;
  password: string;
};

// ---------------------------------------------------------------------------
// Commands and events

type Firma<A, R> = { argomenti: A; risposta: R };

/** Every command of the back end: what it is sent, what it answers. */
export interface Comandi {
  versione: Firma<Nessuno, string>;
  leggi_log: Firma<Nessuno, VoceLog[]>;
  percorso_log: Firma<Nessuno, string>;
  /** The archive given at start, "" when none. */
  archivio_da_aprire: Firma<Nessuno, string>;
  comando_installazione: Firma<{ id: string }, string>;
  ferma_lavoro: Firma<Nessuno, null>;
  stato_avvio: Firma<Nessuno, StatoAvvio>;
  scegli_portable: Firma<{ lingua: string }, null>;
  /** Answers the install folder. */
  installa_qui: Firma<{ lingua: string; associa: boolean }, string>;
  associa_file: Firma<Nessuno, null>;
  disassocia_file: Firma<Nessuno, null>;
  associazione_attiva: Firma<Nessuno, boolean>;
  controlla_aggiornamenti: Firma<Nessuno, InfoAggiornamento>;
  svuota_log: Firma<Nessuno, null>;
  winget_disponibile: Firma<Nessuno, boolean>;
  programma_installato: Firma<{ id: string }, boolean>;
  scansiona: Firma<{ radici: string[] } & ConLavoro, RadiceAnalizzata[]>;
  percorsi_esterni: Firma<{ radici: string[] }, PercorsoEsterno[]>;
  dipendenze_progetto: Firma<{ radici: string[] }, PassoDipendenza[]>;
  /** Answers once the console is open; "dipendenza-esito" follows. */
  esegui_dipendenza: Firma<{ genere: string; cartella: string }, null>;
  /** Answers once the console is open; "installazione-esito" follows. */
  installa_programma: Firma<{ id: string }, null>;
  esporta: Firma<ArgomentiEsporta & ConLavoro, EsitoEsporta & IdentitaLavoro>;
  /** Without `destinazione` nothing is compared with what is on disk. */
  ispeziona_archivio: Firma<{ archivio: string; password: string; destinazione?: string | null }, AnteprimaArchivio>;
  /** `basePassword`: the password of the earlier archives that `password` does not open. */
  catena_archivio: Firma<{ archivio: string; password: string; basePassword?: string | null }, AnelloCatena[]>;
  importa_archivio: Firma<ArgomentiImporta & ConLavoro, EsitoImport & IdentitaLavoro>;
  importa_catena: Firma<ArgomentiImportaCatena & ConLavoro, EsitoImport & IdentitaLavoro>;
  specchio_anteprima: Firma<ArgomentiAnteprimaSpecchio & ConLavoro, AnteprimaSpecchio & IdentitaLavoro>;
  specchio_esegui: Firma<ArgomentiEseguiSpecchio & ConLavoro, EsitoSpecchio & IdentitaLavoro>;
  specchio_decifra: Firma<{ origine: string; destinazione: string; password: string } & ConLavoro, EsitoSpecchio & IdentitaLavoro>;
}

/** Every event of the back end and its payload. */
export interface Eventi {
  "export-avanzamento": Avanzamento;
  "import-avanzamento": Avanzamento;
  "installazione-esito": EsitoInstallazione;
  "dipendenza-esito": EsitoPassoDipendenza;
}

export type NomeComando = keyof Comandi;
export type NomeEvento = keyof Eventi;
export type ArgomentiDi<K extends NomeComando> = Comandi[K]["argomenti"];
export type RispostaDi<K extends NomeComando> = Comandi[K]["risposta"];

/** What a call of the command takes after its name: nothing, when it decodes no key. */
export type ParametriDi<K extends NomeComando> = Record<string, never> extends ArgomentiDi<K>
  ? [argomenti?: ArgomentiDi<K>]
  : [argomenti: ArgomentiDi<K>];

/** One method per command. */
export type MetodiComandi = { [K in NomeComando]: (...argomenti: ParametriDi<K>) => Promise<RispostaDi<K>> };

// The object literal must name every command once and nothing else, so the
// list cannot drift from the table above.
const OGNI_COMANDO: { readonly [K in NomeComando]: true } = {
  versione: true,
  leggi_log: true,
  percorso_log: true,
  archivio_da_aprire: true,
  comando_installazione: true,
  ferma_lavoro: true,
  stato_avvio: true,
  scegli_portable: true,
  installa_qui: true,
  associa_file: true,
  disassocia_file: true,
  associazione_attiva: true,
  controlla_aggiornamenti: true,
  svuota_log: true,
  winget_disponibile: true,
  programma_installato: true,
  scansiona: true,
  percorsi_esterni: true,
  dipendenze_progetto: true,
  esegui_dipendenza: true,
  installa_programma: true,
  esporta: true,
  ispeziona_archivio: true,
  catena_archivio: true,
  importa_archivio: true,
  importa_catena: true,
  specchio_anteprima: true,
  specchio_esegui: true,
  specchio_decifra: true,
};

/** Every command name. */
export const NOMI_COMANDI = Object.keys(OGNI_COMANDO) as NomeComando[];

const OGNI_EVENTO: { readonly [E in NomeEvento]: true } = {
  "export-avanzamento": true,
  "import-avanzamento": true,
  "installazione-esito": true,
  "dipendenza-esito": true,
};

/** Every event name. */
export const NOMI_EVENTI = Object.keys(OGNI_EVENTO) as NomeEvento[];

/** The untyped sending of one call: a name, an arguments object, the answer. */
export type Invio = (comando: NomeComando, argomenti?: object) => Promise<unknown>;

/** The methods of every command over one way of sending a call. */
export function crea_comandi(invia: Invio): MetodiComandi {
  const metodi: Record<string, (argomenti?: object) => Promise<unknown>> = {};
  for (const nome of NOMI_COMANDI) metodi[nome] = (argomenti) => invia(nome, argomenti);
  return metodi as MetodiComandi;
}
