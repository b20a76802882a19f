// A small harness for the page's browser tests: each file under casi/ registers
// its cases with `caso`; esegui.mjs runs them all and prints the closing line.
//
// A case gets a context `c` with helpers that clean up after themselves:
//   await c.ponte({ ambiente, argomenti, cartella })
//                                            a real parvex-ponte serving ui/dist,
//                                            its HOME and application folders in a
//                                            fresh temporary folder (c.ponte().casa),
//                                            run in `cartella` when given
//   await c.pagina(ponte, { lingua, larghezza, altezza, prova, archivio, prima })
//                                            a headless Chromium page on the bridge;
//                                            `prova` presets window.__parvexProva,
//                                            `archivio` is the archive "given at
//                                            start" (answered for the bridge),
//                                            `prima(pagina)` runs before loading
//   await risposte_dialogo(pagina, [...])    queue the answers of the next dialogs
//   await attendi_evento(pagina, nome, fn?)  wait until the page has received an
//                                            event (optionally one whose payload
//                                            satisfies fn, given as source text)
//   await invoca(ponte, comando, argomenti)  call a command from the test itself
//   operazioni_finestra(pagina)              the window operations the page asked for
//   await c.cartella()                       a fresh temporary folder
//   await a_riposo(pagina, nome)             the screen as it stands: axe-core
//                                            finds no violation, and no endless
//                                            animation runs (a window at rest
//                                            repaints nothing)
//   c.pulisci(f)                             runs f when the case ends
//
// Every page watches its own visible text while the case runs: a word that
// looks like a text key (a key group of the tables, a dot, more of a key, as
// "import.amano.voci_rifiutate:6") fails the case even when the case itself
// looks elsewhere, so no key reaches the screen in any state the suite visits.

import { spawn } from "node:child_process";
import { mkdtemp, rm, mkdir } from "node:fs/promises";
import { existsSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

const qui = path.dirname(fileURLToPath(import.meta.url));
export const RADICE = path.resolve(qui, "../../..");
export const DIST = path.join(RADICE, "ui", "dist");
export const PONTE = process.env.PARVEX_PONTE || path.join(RADICE, "build", "linux", "parvex-ponte");
const CHROMIUM = process.env.PARVEX_CHROMIUM || "/usr/bin/chromium";

/** The key groups of the text tables ("import", "specchio", …), read from the English table. */
const GRUPPI_CHIAVI = [
  ...new Set(
    [...readFileSync(path.join(RADICE, "ui", "src", "testi", "en.ts"), "utf8").matchAll(/^\s*"([A-Za-z]+)\./gm)].map(
      (m) => m[1],
    ),
  ),
];

/**
 * A word of visible text that looks like a text key: a key group, a dot and
 * more of a key, with what the back end may append after a colon. A file
 * name such as "app.js" is not one.
 */
export const FORMA_CHIAVE = new RegExp(
  `^(?!\\w+\\.(?:js|ts|json|txt|md|toml|lock|py|rs|env|age|gz|tar|log|bin|yml|yaml|html|css|exe)$)` +
    `(${GRUPPI_CHIAVI.join("|")})\\.[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)*(:\\S*)?$`,
);

/** Where screenshots go when a case takes one. */
export const SCHERMATE = path.join(qui, "schermate");

const casi = [];

/** Registers a case; `corpo(c)` runs with the helpers of a fresh context. */
export function caso(nome, corpo) {
  casi.push({ nome, corpo });
}

let browser = null;
async function browser_condiviso() {
  if (!browser) {
    // launch() gives the browser a fresh profile folder of its own each run
    // (its --user-data-dir), removed when the browser closes.
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
  }
  return browser;
}

async function nuova_cartella(pulizie, prefisso = "parvex-prova-") {
  const c = await mkdtemp(path.join(tmpdir(), prefisso));
  pulizie.push(() => rm(c, { recursive: true, force: true }));
  return c;
}

/** Starts parvex-ponte with a private home; resolves once it has printed its address. */
async function avvia_ponte(pulizie, { ambiente = {}, argomenti = [], cartella } = {}) {
  const casa = await nuova_cartella(pulizie, "parvex-casa-");
  const cartelle = {
    HOME: casa,
    XDG_CONFIG_HOME: path.join(casa, ".config"),
    XDG_DATA_HOME: path.join(casa, ".local", "share"),
    XDG_CACHE_HOME: path.join(casa, ".cache"),
    APPDATA: path.join(casa, "AppData", "Roaming"),
    LOCALAPPDATA: path.join(casa, "AppData", "Local"),
    USERPROFILE: casa,
    TMPDIR: path.join(casa, "tmp"),
  };
  for (const c of Object.values(cartelle)) await mkdir(c, { recursive: true });
  const env = { ...process.env, ...cartelle, USERNAME: "prova", ...ambiente };
  const figlio = spawn(PONTE, ["--porta", "0", "--pagine", ...argomenti], {
    env,
    cwd: cartella,
    stdio: ["pipe", "pipe", "pipe"],
  });
  let errori = "";
  figlio.stderr.on("data", (d) => (errori += d));
  const indirizzo = await new Promise((ok, ko) => {
    let uscita = "";
    figlio.stdout.on("data", (d) => {
      uscita += d;
      const m = uscita.match(/http:\/\/127\.0\.0\.1:\d+\/\?gettone=[0-9a-f]+/);
      if (m) ok(m[0]);
    });
    figlio.on("error", ko);
    figlio.on("exit", (codice) => ko(new Error(`parvex-ponte uscito con ${codice}: ${errori}`)));
  });
  figlio.stdout.resume();
  pulizie.push(
    () =>
      new Promise((ok) => {
        if (figlio.exitCode !== null) return ok();
        const forza = setTimeout(() => figlio.kill("SIGKILL"), 5000);
        figlio.on("exit", () => {
          clearTimeout(forza);
          ok();
        });
        figlio.stdin.end();
        figlio.kill("SIGTERM");
      }),
  );
  const url = new URL(indirizzo);
  return {
    indirizzo,
    origine: url.origin,
    gettone: url.searchParams.get("gettone"),
    casa,
    ambiente: env,
    errori: () => errori,
  };
}

async function apri_pagina(
  pulizie,
  chiavi_viste,
  ponte,
  { lingua = "en-US", larghezza = 1000, altezza = 760, prova = {}, archivio = null, prima = null } = {},
) {
  const b = await browser_condiviso();
  const contesto = await b.newContext({ locale: lingua, viewport: { width: larghezza, height: altezza } });
  pulizie.push(() => contesto.close());
  // The page's visible text is looked at for key-like words whenever it
  // changes; they are reported at once, so a state that comes and goes is
  // seen too.
  await contesto.exposeBinding("__parvexChiaveVista", (_fonte, parola) => {
    if (!chiavi_viste.includes(parola)) chiavi_viste.push(parola);
  });
  await contesto.addInitScript((forma) => {
    const re = new RegExp(forma);
    const guarda = () => {
      if (!document.body) return;
      // The text as it stands (hidden parts included: the page hides nothing
      // it means to show), without a layout pass; node by node, since the
      // texts of two neighbouring elements run together in the whole.
      const nodi = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = nodi.nextNode(); n; n = nodi.nextNode()) {
        for (const parola of n.nodeValue.split(/\s+/)) {
          if (re.test(parola)) window.__parvexChiaveVista(parola);
        }
      }
    };
    // Looked at a moment after a change, once for a burst of changes, so the
    // page's own work (and the order in which its answers and events come)
    // is left as it is; a state that stays on screen is always seen.
    let in_attesa = false;
    const fra_poco = () => {
      if (in_attesa) return;
      in_attesa = true;
      setTimeout(() => {
        in_attesa = false;
        guarda();
      }, 100);
    };
    window.__parvexGuardaChiavi = guarda;
    const avvia = () => {
      new MutationObserver(fra_poco).observe(document.documentElement, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
      guarda();
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", avvia);
    else avvia();
  }, FORMA_CHIAVE.source);
  await contesto.addInitScript((p) => {
    window.__parvexProva = Object.assign(window.__parvexProva || {}, p);
  }, prova);
  const pagina = await contesto.newPage();
  if (archivio !== null) {
    // The bridge is not started with an archive, so the one command that
    // reports it answers here instead: the archive "given at start".
    await pagina.route("**/ponte/invoca", (rotta) => {
      const corpo = rotta.request().postDataJSON();
      if (corpo && corpo.comando === "archivio_da_aprire") {
        return rotta.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: archivio }) });
      }
      return rotta.continue();
    });
  }
  if (prima) await prima(pagina);
  const errori = [];
  pagina.on("pageerror", (e) => errori.push(String(e)));
  pagina.errori = errori;
  await pagina.goto(ponte.indirizzo);
  return pagina;
}

/** Queues the answers of the next file or folder dialogs (a path, or null for cancel). */
export async function risposte_dialogo(pagina, risposte) {
  await pagina.evaluate((r) => window.__parvexProva.risposte_dialogo.push(...r), risposte);
}

/** The window operations the page has asked for so far, in order. */
export function operazioni_finestra(pagina) {
  return pagina.evaluate(() => window.__parvexProva.operazioni.map((o) => ({ ...o })));
}

/**
 * Waits until the page has received an event of that name; `condizione` is the
 * source of a function of the payload, e.g. "p => p.fase === 'analisi'".
 * The page records the events of every name it listens to, and of the names
 * listed in __parvexProva.registra.
 */
export async function attendi_evento(pagina, nome, condizione = "() => true", attesa = 30000) {
  const h = await pagina.waitForFunction(
    ([n, c]) => {
      const f = eval(c);
      return (window.__parvexProva.eventi || []).find((e) => e.nome === n && f(e.payload));
    },
    [nome, condizione],
    { timeout: attesa },
  );
  return h.jsonValue();
}

/** Calls a command from the test, as the page would. */
export async function invoca(ponte, comando, argomenti = {}) {
  const r = await fetch(`${ponte.origine}/ponte/invoca`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Gettone": ponte.gettone },
    body: JSON.stringify({ comando, argomenti }),
  });
  const corpo = await r.json();
  if ("errore" in corpo) throw new Error(corpo.errore);
  return corpo.ok;
}

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/**
 * The screen as it stands, at rest: axe-core's rules of WCAG 2.2 A and AA
 * and its best practices find no violation, and no endless animation runs.
 * A failure names each rule with the elements it found. With `in_corso` the
 * screen shows a job running: the sliding bar's animation is its own.
 */
export async function a_riposo(pagina, nome, { in_corso = false } = {}) {
  await pagina.evaluate(() => document.fonts.ready);
  if (!(await pagina.evaluate(() => typeof window.axe === "object"))) await pagina.evaluate(AXE);
  const esito = await pagina.evaluate(async () => {
    const r = await window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"] },
      resultTypes: ["violations"],
    });
    const violazioni = r.violations.map(
      (v) => `${v.id} (${v.help}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
    );
    const infinite = document
      .getAnimations()
      .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations === Infinity)
      .map((a) => `${a.animationName ?? a.id} on ${a.effect?.target?.className ?? "?"}`);
    return { violazioni, infinite };
  });
  if (esito.violazioni.length > 0) throw new Error(`${nome}: axe: ${esito.violazioni.join("; ")}`);
  if (esito.infinite.length > 0 && !in_corso) throw new Error(`${nome}: endless animations at rest: ${esito.infinite.join("; ")}`);
}

export function uguale(reale, atteso, cosa = "") {
  const a = JSON.stringify(reale);
  const b = JSON.stringify(atteso);
  if (a !== b) throw new Error(`${cosa ? cosa + ": " : ""}atteso ${b}, trovato ${a}`);
}

export function vero(condizione, cosa) {
  if (!condizione) throw new Error(cosa);
}

/**
 * The share of the cases this runner takes: with PARVEX_PARTE=I/N (I from 1
 * to N) every N-th case from the I-th, so that N runners side by side make
 * one run; all of them without it.
 */
function quota() {
  const testo = process.env.PARVEX_PARTE;
  if (!testo) return { parte: 0, parti: 1 };
  const m = /^(\d+)\/(\d+)$/.exec(testo);
  const parte = m ? Number(m[1]) : 0;
  const parti = m ? Number(m[2]) : 0;
  if (parte < 1 || parte > parti) throw new Error(`PARVEX_PARTE is I/N with I from 1 to N, not ${testo}`);
  return { parte: parte - 1, parti };
}

/**
 * Runs every registered case (of this runner's share), one after the other;
 * returns the failure count. `ponte: false` for a suite that needs no bridge
 * (the Windows window's).
 */
export async function esegui_tutti(filtro, { ponte = true } = {}) {
  const { parte, parti } = quota();
  if (ponte && !existsSync(PONTE)) {
    console.error(`manca ${PONTE}: costruisci prima il target parvex-ponte`);
    return 1;
  }
  if (ponte && !existsSync(path.join(DIST, "index.html"))) {
    console.error(`manca ${DIST}/index.html: esegui prima npm run build`);
    return 1;
  }
  let passati = 0;
  let falliti = 0;
  const scelti = casi.filter(({ nome }) => !filtro || nome.includes(filtro)).filter((_, i) => i % parti === parte);
  for (const { nome, corpo } of scelti) {
    const pulizie = [];
    const chiavi_viste = [];
    const pagine = [];
    const c = {
      ponte: (opzioni) => avvia_ponte(pulizie, opzioni),
      pagina: async (ponte, opzioni) => {
        const p = await apri_pagina(pulizie, chiavi_viste, ponte, opzioni);
        pagine.push(p);
        return p;
      },
      cartella: () => nuova_cartella(pulizie),
      pulisci: (f) => pulizie.push(f),
    };
    try {
      await corpo(c);
      // The last state of every page, in case it came within the moment.
      for (const p of pagine) await p.evaluate(() => window.__parvexGuardaChiavi?.()).catch(() => {});
      if (chiavi_viste.length > 0) throw new Error(`text keys on the screen: ${chiavi_viste.join(", ")}`);
      passati++;
      console.log(`ok   ${nome}`);
    } catch (e) {
      falliti++;
      console.log(`FAIL ${nome}\n     ${String(e && e.stack ? e.stack : e).split("\n").join("\n     ")}`);
    }
    for (const p of pulizie.reverse()) {
      try {
        await p();
      } catch {
        // cleaning up is best effort
      }
    }
  }
  if (browser) {
    await browser.close();
  }
  console.log(`${passati} passed, ${falliti} failed`);
  return falliti;
}
