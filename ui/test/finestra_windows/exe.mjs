// Helpers of the Windows window's tests: parvex.exe under wine, started
// without a mode, finds a stand-in browser (build/windows/browser_finto.exe)
// registered where it looks, which records its arguments; the test then
// opens the address itself in the harness's Chromium.
//
// Every wait is a generous bound on something the program certainly reaches
// (a wine prefix can be slow to start on a busy machine).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { copyFile, mkdir, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { RADICE } from "../browser/arnese.mjs";

const WINDOWS = path.join(RADICE, "build", "windows");
export const EXE = path.join(WINDOWS, "parvex.exe");
export const FINTO = path.join(WINDOWS, "browser_finto.exe");
export const WINE = path.join(RADICE, "scripts", "wine-esegui.sh");

/** How long the program may take to reach a point it certainly reaches. */
export const ATTESA = 180000;

/** A Linux path as wine's drive Z: names it. */
export const percorso_wine = (p) => "Z:" + path.resolve(p).replaceAll("/", "\\");
/** A path of wine's drive Z: as a Linux path. */
export const percorso_linux = (p) => p.replace(/^Z:/i, "").replaceAll("\\", "/");

const prefisso = () =>
  process.env.WINEPREFIX || path.join(process.env.TMPDIR || "/tmp", `parvex-wine-${process.getuid()}`, "prefisso");
/** Where wine keeps the prefix's drive C:. */
export const disco_c = () => path.join(prefisso(), "drive_c");

export const attendi = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** Waits until `f()` gives something, at most `entro` ms; fails naming `cosa`. */
export async function finche(f, cosa, entro = ATTESA) {
  const fine = Date.now() + entro;
  for (;;) {
    const v = await f();
    if (v) return v;
    if (Date.now() > fine) throw new Error(`not reached within ${entro / 1000} s: ${cosa}`);
    await attendi(200);
  }
}

/** Writes registry entries of the prefix through wine's regedit (one run). */
export async function registro(cartella, righe) {
  const file = path.join(cartella, `registro-${Date.now()}.reg`);
  await writeFile(file, ["REGEDIT4", "", ...righe, ""].join("\r\n"));
  execFileSync(WINE, ["regedit", "/S", percorso_wine(file)], { stdio: "ignore", timeout: ATTESA });
}

const q = (t) => t.replaceAll("\\", "\\\\").replaceAll('"', '\\"');
const APP_PATHS = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
const CARTELLE = {
  msedge: ["Program Files (x86)", "Microsoft", "Edge", "Application", "msedge.exe"],
  chrome: ["Program Files", "Google", "Chrome", "Application", "chrome.exe"],
};

/**
 * Puts the stand-in where the program looks: `come` is "app_paths" (Edge in
 * the machine's App Paths), "cartella_chrome" (Chrome in its standard install
 * folder, no Edge) or "nessuno" (neither: the default browser). Web addresses
 * always go to the stand-in, so that no case reaches wine's own browser
 * launcher (which would hand them to the machine's).
 */
export async function prepara_browser(c, come, { lingua = "en" } = {}) {
  const cartella = await c.cartella();
  const finto = percorso_wine(FINTO);
  const righe = [];
  for (const nome of ["msedge", "chrome"]) {
    righe.push(`[-HKEY_LOCAL_MACHINE\\${APP_PATHS}\\${nome}.exe]`, `[-HKEY_CURRENT_USER\\${APP_PATHS}\\${nome}.exe]`, "");
    await rm(path.join(disco_c(), ...CARTELLE[nome]), { force: true });
  }
  for (const schema of ["http", "https"])
    righe.push(`[HKEY_LOCAL_MACHINE\\Software\\Classes\\${schema}\\shell\\open\\command]`, `@="${q(`"${finto}" "%1"`)}"`, "");
  if (come === "app_paths") righe.push(`[HKEY_LOCAL_MACHINE\\${APP_PATHS}\\msedge.exe]`, `@="${q(finto)}"`, "");
  // The first-run choice made, in the language of the case.
  righe.push("[-HKEY_CURRENT_USER\\Software\\ParvexZN]", "", "[HKEY_CURRENT_USER\\Software\\ParvexZN]",
    '"Scelto"="si"', '"Installato"="no"', `"Lingua"="${lingua}"`, "");
  await registro(cartella, righe);
  if (come === "cartella_chrome") {
    const dove = path.join(disco_c(), ...CARTELLE.chrome);
    await mkdir(path.dirname(dove), { recursive: true });
    await copyFile(FINTO, dove);
    c.pulisci(() => rm(dove, { force: true }));
  }
  return cartella;
}

/**
 * Starts parvex.exe without a mode (or with `argomenti`); resolves once the
 * stand-in browser has recorded its start: { registrato, indirizzo, figlio,
 * uscita (a promise of the exit code, or of the signal's name), errori() }.
 */
export async function avvia_exe(c, cartella, { argomenti = [] } = {}) {
  const registro_finto = path.join(cartella, "browser.jsonl");
  const figlio = spawn(WINE, [EXE, ...argomenti], {
    env: { ...process.env, PARVEX_BROWSER_FINTO: percorso_wine(registro_finto) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errori = "";
  figlio.stdout.on("data", () => {});
  figlio.stderr.on("data", (d) => (errori += d));
  // The exit code, or the signal that ended the process when it has none.
  const uscita = new Promise((ok) => figlio.on("exit", (codice, segnale) => ok(codice ?? segnale)));
  c.pulisci(async () => {
    if (figlio.exitCode === null && figlio.signalCode === null) {
      figlio.kill("SIGKILL");
      await uscita;
    }
  });
  const registrato = await finche(() => {
    if (figlio.exitCode !== null) throw new Error(`parvex.exe ended with ${figlio.exitCode} before any browser: ${errori}`);
    if (!existsSync(registro_finto)) return null;
    const righe = readFileSync(registro_finto, "utf8").split("\n").filter(Boolean);
    return righe.length ? JSON.parse(righe[0]) : null;
  }, "the stand-in browser started by parvex.exe");
  const app = registrato.argomenti.find((a) => a.startsWith("--app="));
  const indirizzo = app ? app.slice(6) : registrato.argomenti[1];
  const url = new URL(indirizzo);
  return { registrato, indirizzo, origine: url.origin, porta: Number(url.port), figlio, uscita, errori: () => errori };
}

/** Whether the process is still running. */
export const vivo = (exe) => exe.figlio.exitCode === null && exe.figlio.signalCode === null;

/** One raw HTTP request to the program: { stato, intestazioni, corpo }. */
export function richiesta(porta, { metodo = "GET", percorso = "/", intestazioni = {}, corpo = null, host = "127.0.0.1" }) {
  if (corpo !== null) intestazioni = { "Content-Length": Buffer.byteLength(corpo), ...intestazioni };
  return new Promise((ok, ko) => {
    const r = http.request(
      { host, port: porta, method: metodo, path: percorso, headers: intestazioni, setHost: !("Host" in intestazioni) },
      (risposta) => {
        let dati = "";
        risposta.on("data", (d) => (dati += d));
        risposta.on("end", () => ok({ stato: risposta.statusCode, intestazioni: risposta.headers, corpo: dati }));
      },
    );
    r.on("error", ko);
    r.setTimeout(ATTESA, () => r.destroy(new Error("no answer")));
    if (corpo !== null) r.write(corpo);
    r.end();
  });
}

/**
 * Answers the page's open dialogs from `coda` (a path, or null for a cancel)
 * instead of the system's dialog, recording each request in `chiesti`; the
 * page's other window operations go to the program. For `c.pagina`'s `prima`.
 */
export function dialoghi_finti(coda, chiesti) {
  return (pagina) =>
    pagina.route("**/ponte/finestra", (rotta) => {
      const corpo = rotta.request().postDataJSON();
      if (corpo && (corpo.operazione === "apri_file" || corpo.operazione === "scegli_cartella")) {
        chiesti.push(corpo);
        const risposta = coda.length ? coda.shift() : null;
        return rotta.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: risposta }) });
      }
      return rotta.continue();
    });
}

/** A command from inside the page (its session and Origin): the answer, or throws its error. */
export async function invoca_dalla_pagina(pagina, comando, argomenti = {}) {
  const r = await pagina.evaluate(
    async ([comando, argomenti]) => {
      const r = await fetch("/ponte/invoca", { method: "POST", body: JSON.stringify({ comando, argomenti }) });
      return { stato: r.status, corpo: await r.text() };
    },
    [comando, argomenti],
  );
  if (r.stato !== 200) throw new Error(`HTTP ${r.stato}`);
  const j = JSON.parse(r.corpo);
  if ("errore" in j) throw new Error(j.errore);
  return j.ok;
}
