// The page's one way to the back end. Screens import only this module: commands,
// events, the window operations, the file dialogs, the opener and the clipboard.
//
// Three transports, chosen once, at the first use:
//
// - the window: inside the program's own webview two script-message handlers
//   are present. `parvex` carries commands,
//     window.webkit.messageHandlers.parvex.postMessage({comando, argomenti})
//   and `finestra` carries the window operations,
//     window.webkit.messageHandlers.finestra.postMessage({operazione, ...});
//   both reply with {ok: VALUE} or {errore: TEXT}. Events arrive as calls of
//   window.__parvexEvento(nome, payload).
//
// - two over HTTP: the page is served on the loopback address, commands go
//   to POST /ponte/invoca (header X-Gettone) and events come from the
//   Server-Sent Events stream GET /ponte/eventi?gettone=TOKEN. They are
//   - the Windows program's, whose window is an app window of the system's
//     browser, at http://127.0.0.1:PORT/ (no token in the address: a session
//     cookie). The page sizes and centres its window itself (as far as the
//     browser lets it), the inner size is the browser's, and the dialogs, the
//     opener and the clipboard go to POST /ponte/finestra. It keeps no record
//     of the events it receives, nor, unless a test put the hook below in
//     place before the page loaded, of anything else.
//   - the test bridge's, at http://127.0.0.1:PORT/?gettone=TOKEN. There is no
//     window behind it: every window operation and every event is recorded in
//     the test hook below, and the dialogs, the opener and the clipboard are
//     answered by it. The inner size is the browser's.
//
// The test hook, window.__parvexProva. The bridge's transport creates it when
// it starts, keeping any fields a test put there beforehand (for instance with
// an init script), so a test may either preset it or change its fields later
// with page.evaluate. Do not replace the object after load; change its fields.
// The program's transport never creates it: when a test preset it, that
// transport fills `operazioni` and `eventi_aperti` (and fails the operations
// in `guasti`), and nothing else.
//
//   risposte_dialogo: (string | null)[]  answers for the next dialogs, first
//                                        first; an empty queue answers null
//                                        (the user cancelled)
//   dialoghi:   {operazione, titolo, filtri?}[]   every dialog asked for
//   aperti:     string[]                 every address handed to the opener
//   copiati:    string[]                 every text written to the clipboard
//   operazioni: {operazione, ...}[]      every window operation, in order
//   guasti:     string[]                 window operations that must fail
//                                        (e.g. ["dimensione_interna"])
//   eventi_aperti: boolean               true once the event stream is open
//   eventi:     {nome, payload}[]        every event received, of the names the
//                                        page listens to and of those in `registra`
//   registra:   string[]                 event names to receive and record even
//                                        when no screen listens (preset it)
//
// A command that fails rejects with its error text, a plain string, exactly as
// the back end wrote it; `come_testo` turns any rejection into that text.
//
// Commands and events are typed by ./contratto: screens call the methods of
// `comandi` (one per command) and `ascolta` an event by its name.

import {
  crea_comandi,
  type MetodiComandi,
  type NomeComando,
  type NomeEvento,
  type Eventi,
  type ParametriDi,
  type RispostaDi,
} from "./contratto";
import { DURATA_PEZZO_MS, cedi_il_turno, leggi_json } from "./json_a_pezzi";

export type Filtro = { nome: string; estensioni: string[] };

export type Dimensione = { larghezza: number; altezza: number };

type Risposta = { ok?: unknown; errore?: string };

type GestoreEvento = (payload: unknown) => void;

export type ProvaPonte = {
  risposte_dialogo: (string | null)[];
  dialoghi: { operazione: string; titolo: string; filtri?: Filtro[] }[];
  aperti: string[];
  copiati: string[];
  operazioni: Record<string, unknown>[];
  guasti: string[];
  eventi_aperti: boolean;
  eventi: { nome: string; payload: unknown }[];
  registra: string[];
};

type Gestore = { postMessage(messaggio: unknown): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Gestore | undefined> };
    __parvexEvento?: (nome: string, payload: unknown) => void;
    __parvexProva?: Partial<ProvaPonte>;
  }
}

const gestori = new Map<string, Set<GestoreEvento>>();

function consegna(nome: string, payload: unknown): void {
  const elenco = gestori.get(nome);
  if (!elenco) return;
  for (const gestore of [...elenco]) {
    try {
      gestore(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

/**
 * The reply of either transport: the value, or a rejection with the error
 * text. A reply that comes as text (a long one from the window) is read in
 * pieces when it is long, so the page stays responsive.
 */
async function esito(risposta: unknown): Promise<unknown> {
  let r = risposta;
  if (typeof r === "string") r = await leggi_json(r);
  if (r !== null && typeof r === "object") {
    const o = r as Risposta;
    if (typeof o.errore === "string") throw o.errore;
    if ("ok" in o) return o.ok;
  }
  throw "risposta_non_valida";
}

/** Any rejection as the plain error text. */
export function come_testo(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

interface Trasporto {
  invoca(comando: string, argomenti: object): Promise<unknown>;
  finestra(operazione: string, campi: Record<string, unknown>): Promise<unknown>;
  /** Called before the first listener of a name is added. */
  prepara_evento(nome: string): void;
}

/** Where the window delivers its events; in place from the moment the module loads. */
function evento_dalla_finestra(nome: string, payload: unknown): void {
  let valore = payload;
  if (typeof valore === "string") {
    try {
      valore = JSON.parse(valore);
    } catch {
      // a payload that is not JSON text is handed on as it came
    }
  }
  consegna(nome, valore);
}

if (typeof window !== "undefined" && window.webkit?.messageHandlers?.parvex) {
  window.__parvexEvento = evento_dalla_finestra;
}

// The interface language, sent with the file dialogs' operations: the window
// labels their buttons in it.
let lingua_interfaccia = "";

/** Tells the window the interface language the page is drawn in. */
export function imposta_lingua_finestra(lingua: string): void {
  lingua_interfaccia = lingua;
}

function trasporto_finestra(parvex: Gestore, finestra: Gestore | undefined): Trasporto {
  window.__parvexEvento = evento_dalla_finestra;
  return {
    async invoca(comando, argomenti) {
      return esito(await parvex.postMessage({ comando, argomenti }));
    },
    async finestra(operazione, campi) {
      if (!finestra) throw "finestra_non_disponibile";
      return esito(await finestra.postMessage({ operazione, ...campi }));
    },
    prepara_evento() {},
  };
}

/** The test bridge's hook, made when its transport starts, keeping the fields a test preset. */
function prova_del_ponte(): ProvaPonte {
  const p = (window.__parvexProva ??= {});
  p.risposte_dialogo ??= [];
  p.dialoghi ??= [];
  p.aperti ??= [];
  p.copiati ??= [];
  p.operazioni ??= [];
  p.guasti ??= [];
  p.eventi ??= [];
  p.registra ??= [];
  p.eventi_aperti = false;
  return p as ProvaPonte;
}

/**
 * What the program's transport records: nothing, unless a test put the hook
 * in place before the page loaded (the Windows window's suite does, to see
 * the window operations and the opening of the event stream). It never
 * records events.
 */
type ProvaProgramma = Pick<ProvaPonte, "operazioni" | "guasti" | "eventi_aperti">;

function prova_del_programma(): ProvaProgramma | null {
  const p = window.__parvexProva;
  if (!p) return null;
  p.operazioni ??= [];
  p.guasti ??= [];
  p.eventi_aperti = false;
  return p as ProvaProgramma;
}

/** The browser window's own operations: what the browser lets a page do to its window. */
function finestra_del_browser(operazione: string, campi: Record<string, unknown>): unknown {
  if (operazione === "imposta_dimensione") {
    window.resizeBy(Number(campi.larghezza) - window.innerWidth, Number(campi.altezza) - window.innerHeight);
  } else if (operazione === "centra") {
    const s = window.screen as Screen & { availLeft?: number; availTop?: number };
    window.moveTo(
      (s.availLeft ?? 0) + Math.round((s.availWidth - window.outerWidth) / 2),
      (s.availTop ?? 0) + Math.round((s.availHeight - window.outerHeight) / 2),
    );
  }
  return null;
}

/**
 * The two HTTP transports' common part: commands posted with the token, and
 * the event stream. `ricevuto` sees every event before its listeners do;
 * `aperto` is called when the stream opens.
 */
function http_comune(
  gettone: string,
  aperto: () => void,
  ricevuto: (nome: string, payload: unknown) => void,
): Pick<Trasporto, "invoca" | "prepara_evento"> {
  const nomi_ascoltati = new Set<string>();
  let sorgente: EventSource | null = null;
  if (typeof EventSource !== "undefined") {
    sorgente = new EventSource(`/ponte/eventi?gettone=${encodeURIComponent(gettone)}`);
    sorgente.addEventListener("open", aperto);
  }
  return {
    // EventSource delivers named events only to listeners of that name: one
    // listener per name, added the first time a screen asks for it.
    prepara_evento(nome) {
      if (!sorgente || nomi_ascoltati.has(nome)) return;
      nomi_ascoltati.add(nome);
      sorgente.addEventListener(nome, (e) => {
        const dati = (e as MessageEvent<string>).data;
        let valore: unknown = dati;
        try {
          valore = JSON.parse(dati);
        } catch {
          // handed on as text
        }
        ricevuto(nome, valore);
        consegna(nome, valore);
      });
    },
    async invoca(comando, argomenti) {
      const r = await fetch("/ponte/invoca", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Gettone": gettone },
        body: JSON.stringify({ comando, argomenti }),
      });
      if (!r.ok) throw `ponte_http_${r.status}`;
      // Read in pieces when it is long, so the page stays responsive.
      return esito(await leggi_json(await pezzi_del_corpo(r)));
    },
  };
}

/**
 * The Windows program's transport: no token (the session is a cookie), the
 * window operations done by the page itself or by POST /ponte/finestra, and
 * no record of what passes, for the page's whole life.
 */
function trasporto_programma(): Trasporto {
  const prova = prova_del_programma();
  const comune = http_comune(
    "",
    () => {
      if (prova) prova.eventi_aperti = true;
    },
    () => {},
  );
  return {
    ...comune,
    async finestra(operazione, campi) {
      if (prova) {
        prova.operazioni.push({ operazione, ...campi });
        if (prova.guasti.includes(operazione)) throw `${operazione}_non_riuscita`;
      }
      if (operazione === "dimensione_interna") return { larghezza: window.innerWidth, altezza: window.innerHeight };
      if (["imposta_dimensione", "centra", "mostra"].includes(operazione)) return finestra_del_browser(operazione, campi);
      const r = await fetch("/ponte/finestra", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ operazione, ...campi }),
      });
      if (!r.ok) throw `ponte_http_${r.status}`;
      return esito(await r.json());
    },
  };
}

/**
 * The test bridge's transport: the token from the address, every window
 * operation and every event recorded in the test hook, the dialogs, the
 * opener and the clipboard answered by it (there is no window behind).
 */
function trasporto_ponte(gettone: string): Trasporto {
  const prova = prova_del_ponte();
  const comune = http_comune(
    gettone,
    () => {
      prova.eventi_aperti = true;
    },
    (nome, payload) => {
      prova.eventi.push({ nome, payload });
    },
  );
  const t: Trasporto = {
    ...comune,
    async finestra(operazione, campi) {
      prova.operazioni.push({ operazione, ...campi });
      if (prova.guasti.includes(operazione)) throw `${operazione}_non_riuscita`;
      switch (operazione) {
        case "dimensione_interna":
          return { larghezza: window.innerWidth, altezza: window.innerHeight };
        case "apri_file":
        case "scegli_cartella": {
          prova.dialoghi.push({ operazione, ...(campi as { titolo: string; filtri?: Filtro[] }) });
          const risposta = prova.risposte_dialogo.shift();
          return risposta === undefined ? null : risposta;
        }
        case "apri_esterno":
          prova.aperti.push(String(campi.indirizzo));
          return null;
        case "copia_testo":
          prova.copiati.push(String(campi.testo));
          return null;
        default:
          return null;
      }
    },
  };
  for (const nome of prova.registra) t.prepara_evento(nome);
  return t;
}

/** The most bytes of a body decoded in one step. */
const BYTES_PER_PASSO = 1 << 14;

/** The most bytes of a body taken from the browser at once. */
const BYTES_PER_LETTURA = 1 << 20;

/**
 * A reply's body as text, in the pieces it is decoded in, so that a long one
 * takes many short steps and is never joined into one text here. The body
 * is first taken whole by the browser as a blob: read as a stream, the page
 * itself would copy in every byte as it arrives, megabytes in one task. The
 * blob is then read a slice at a time and decoded a bounded part at a time,
 * and the page gets its turn whenever a turn's time is up.
 */
async function pezzi_del_corpo(r: Response): Promise<string[]> {
  const corpo = await r.blob();
  const decodifica = new TextDecoder();
  const pezzi: string[] = [];
  let inizio = performance.now();
  for (let da = 0; da < corpo.size; da += BYTES_PER_LETTURA) {
    const letti = new Uint8Array(await corpo.slice(da, da + BYTES_PER_LETTURA).arrayBuffer());
    for (let k = 0; k < letti.length; k += BYTES_PER_PASSO) {
      pezzi.push(decodifica.decode(letti.subarray(k, k + BYTES_PER_PASSO), { stream: true }));
      if (performance.now() - inizio > DURATA_PEZZO_MS) {
        await cedi_il_turno();
        inizio = performance.now();
      }
    }
  }
  pezzi.push(decodifica.decode());
  return pezzi;
}

function scegli_trasporto(): Trasporto {
  const mh = typeof window !== "undefined" ? window.webkit?.messageHandlers : undefined;
  const parvex = mh?.parvex;
  if (parvex) return trasporto_finestra(parvex, mh?.finestra);
  const gettone = new URLSearchParams(location.search).get("gettone");
  return gettone === null ? trasporto_programma() : trasporto_ponte(gettone);
}

let trasporto: Trasporto | null = null;

function attivo(): Trasporto {
  return (trasporto ??= scegli_trasporto());
}

/** Runs a back-end command; resolves with its answer, rejects with its error text. */
export function invoca<K extends NomeComando>(comando: K, ...argomenti: ParametriDi<K>): Promise<RispostaDi<K>> {
  return attivo().invoca(comando, argomenti[0] ?? {}) as Promise<RispostaDi<K>>;
}

/** One method per back-end command, each the same as `invoca` with its name. */
export const comandi: MetodiComandi = crea_comandi((comando, argomenti) => attivo().invoca(comando, argomenti ?? {}));

/** Listens to a back-end event; the returned function stops listening. */
export function ascolta<E extends NomeEvento>(nome: E, gestore: (payload: Eventi[E]) => void): () => void {
  attivo().prepara_evento(nome);
  let elenco = gestori.get(nome);
  if (!elenco) gestori.set(nome, (elenco = new Set()));
  const g = gestore as GestoreEvento;
  elenco.add(g);
  return () => {
    elenco.delete(g);
  };
}

/** The current window: sizes are in logical pixels. */
export const finestra = {
  async dimensione_interna(): Promise<Dimensione> {
    const d = (await attivo().finestra("dimensione_interna", {})) as Dimensione;
    return { larghezza: Number(d.larghezza), altezza: Number(d.altezza) };
  },
  async imposta_dimensione(d: Dimensione): Promise<void> {
    await attivo().finestra("imposta_dimensione", { larghezza: d.larghezza, altezza: d.altezza });
  },
  async centra(): Promise<void> {
    await attivo().finestra("centra", {});
  },
  async mostra(): Promise<void> {
    await attivo().finestra("mostra", {});
  },
};

/** The native picker for one file; the chosen path, or null when cancelled. */
export async function scegli_file(titolo: string, filtri: Filtro[] = []): Promise<string | null> {
  const r = await attivo().finestra("apri_file", { titolo, filtri, lingua: lingua_interfaccia });
  return typeof r === "string" ? r : null;
}

/** The native picker for one folder; the chosen path, or null when cancelled. */
export async function scegli_cartella(titolo: string): Promise<string | null> {
  const r = await attivo().finestra("scegli_cartella", { titolo, lingua: lingua_interfaccia });
  return typeof r === "string" ? r : null;
}

/** Opens a web address in the user's browser. */
export async function apri_esterno(indirizzo: string): Promise<void> {
  await attivo().finestra("apri_esterno", { indirizzo });
}

/** Writes a text to the system clipboard. */
export async function copia_testo(testo: string): Promise<void> {
  await attivo().finestra("copia_testo", { testo });
}

/** The webview's preferred user-interface language tag. */
export function lingua_preferita(): string {
  return typeof navigator !== "undefined" ? navigator.language ?? "" : "";
}
