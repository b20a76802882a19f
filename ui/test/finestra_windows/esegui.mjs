// The Windows window under wine: parvex.exe started without a mode starts the
// browser it finds (a stand-in that records its command line), and the
// harness's Chromium opens the address it was given, as that browser would.
// The page then works against the real program: the home screen in the three
// languages, the analysis of a folder given as a Windows path, a full export
// with a password, opening and restoring that archive byte for byte, the
// settings screen's log. Only the page the program opened gets in; closing it
// ends the program with 0, a reload does not.
//   node test/finestra_windows/esegui.mjs [part of a case name]
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { execFileSync, spawn } from "node:child_process";
import http from "node:http";
import { caso, esegui_tutti, operazioni_finestra, uguale, vero } from "../browser/arnese.mjs";
import {
  ATTESA, EXE, FINTO, WINE, attendi, avvia_exe, disco_c, dialoghi_finti, finche, invoca_dalla_pagina, percorso_linux, percorso_wine,
  prepara_browser, richiesta, vivo,
} from "./exe.mjs";

const PASSWORD = "segreto-di-prova-8";
// The program's grace time for a page that has gone, and a margin over it.
const GRAZIA = 5000;

const bottone = (pagina, testo) => pagina.getByRole("button", { name: testo, exact: true });

/** Home through the header's back button. */
async function a_casa(pagina) {
  await pagina.locator(".comandi-testata .ingranaggio").first().click();
  await pagina.waitForSelector(".modo.evidenza", { timeout: ATTESA });
}

/** The page of the address the program gave its browser, in the harness's Chromium. */
async function apri(c, exe, opzioni = {}) {
  const pagina = await c.pagina({ indirizzo: exe.indirizzo, origine: exe.origine }, opzioni);
  await pagina.waitForSelector(".modo.evidenza", { timeout: ATTESA });
  await pagina.waitForFunction(() => window.__parvexProva.eventi_aperti === true, null, { timeout: ATTESA });
  return pagina;
}

/** Waits for the program's end; its exit code. */
async function fine(exe, entro = ATTESA) {
  return Promise.race([exe.uscita, attendi(entro).then(() => { throw new Error(`parvex.exe still running after ${entro / 1000} s`); })]);
}

async function chiudi_e_attendi(pagina, exe) {
  const prima = Date.now();
  await pagina.context().close();
  const codice = await fine(exe);
  uguale(codice, 0, `exit code once the page has gone${codice === 0 ? "" : `; its last output: ${exe.errori().slice(-800)}`}`);
  return Date.now() - prima;
}

/** A small project: text, a nested folder, binary data, a name with an accent. */
async function progetto(base) {
  const radice = path.join(base, "progetto");
  const file = {
    "leggimi.txt": "ciao\r\n",
    "src/app.js": "console.log('parvex');\n",
    "src/profondo/più.txt": "accentata\n",
    "dati/binario.bin": randomBytes(200000),
  };
  for (const [nome, contenuto] of Object.entries(file)) {
    await mkdir(path.dirname(path.join(radice, nome)), { recursive: true });
    await writeFile(path.join(radice, nome), contenuto);
  }
  return { radice, file };
}

const MODI = {
  en: ["ZN Smart AI", "ZN Mirror"],
  it: ["ZN Intelligente AI", "ZN Specchio"],
  es: ["ZN Inteligente IA", "ZN Espejo"],
};
const AZIONI = {
  en: ["Open a backup", "Restore a backup", "Set up on a new PC"],
  it: ["Apri un backup", "Ripristina un backup", "Impianta su un PC nuovo"],
  es: ["Abrir una copia", "Restaurar una copia", "Implantar en un equipo nuevo"],
};

async function home_nella_lingua(pagina, lingua) {
  uguale(await pagina.locator(".modi .modo-nome").allTextContents(), MODI[lingua], `modes (${lingua})`);
  uguale(await pagina.locator(".azioni-archivio .secondario").allTextContents(), AZIONI[lingua], `actions (${lingua})`);
}

caso("Edge from App Paths: the app window's arguments, the home screen, access, the jobs, reload and close", async (c) => {
  const cartella = await prepara_browser(c, "app_paths", { lingua: "en" });
  const exe = await avvia_exe(c, cartella);

  // The stand-in got the app mode, the program's own profile folder, the
  // size and an address on 127.0.0.1 holding a secret of 256 bits.
  const a = exe.registrato.argomenti;
  uguale(a[0].toLowerCase(), percorso_wine(FINTO).toLowerCase(), "the browser registered in App Paths");
  vero(/^--app=http:\/\/127\.0\.0\.1:\d+\/\?segreto=[0-9a-f]{64}$/.test(a[1]), `app mode on the loopback address: ${a[1]}`);
  uguale(a[2], `--user-data-dir=${exe.registrato.localappdata}\\Parvex\\finestra-msedge`, "the profile folder");
  vero(/^--window-size=\d+,\d+$/.test(a[3]), a[3]);
  uguale(a.slice(4), ["--no-first-run", "--no-default-browser-check"]);
  const segreto = new URL(exe.indirizzo).searchParams.get("segreto");
  const porta = exe.porta;

  // Before the page: a wrong secret opens nothing, and does not spend the right one.
  // (Its last digit changed: a secret that ends in 0 would otherwise be asked for as it is.)
  const sbagliato = await richiesta(porta, { percorso: `/?segreto=${segreto.slice(0, -1)}${segreto.endsWith("0") ? "1" : "0"}` });
  uguale([sbagliato.stato, sbagliato.corpo], [403, ""], "a wrong secret");
  uguale((await richiesta(porta, { percorso: "/" })).stato, 403, "the page without the session");

  const chiesti = [];
  const coda = [];
  const pagina = await apri(c, exe, { prima: dialoghi_finti(coda, chiesti) });
  await home_nella_lingua(pagina, "en");
  vero(!pagina.url().includes("segreto"), `the secret leaves the address: ${pagina.url()}`);
  // The page centred and showed its window itself, answered as it expects.
  const operazioni = (await operazioni_finestra(pagina)).map((o) => o.operazione);
  vero(operazioni.includes("centra") && operazioni.includes("mostra"), `the start's window operations: ${operazioni}`);

  // A second browser on the same address gets nothing.
  const secondo = await richiesta(porta, { percorso: `/?segreto=${segreto}` });
  uguale([secondo.stato, secondo.corpo, secondo.intestazioni["set-cookie"]], [403, "", undefined], "the address a second time");

  // The session, as the page's browser holds it.
  const biscotti = await pagina.context().cookies();
  uguale(biscotti.length, 1, "one cookie");
  const b = biscotti[0];
  uguale([b.name, b.httpOnly, b.sameSite, b.domain, b.path], [`parvex_sessione_${porta}`, true, "Strict", "127.0.0.1", "/"]);
  const sessione = `${b.name}=${b.value}`;
  const origine = `http://127.0.0.1:${porta}`;
  const comando = (comando, intestazioni) =>
    richiesta(porta, {
      metodo: "POST",
      percorso: "/ponte/invoca",
      intestazioni: { "Content-Type": "application/json", ...intestazioni },
      corpo: JSON.stringify({ comando, argomenti: {} }),
    });
  const ok = await comando("versione", { Cookie: sessione, Origin: origine });
  uguale([ok.stato, ok.corpo], [200, '{"ok":"1.1.1"}'], "the session and the page's origin pass");
  for (const [cosa, r] of [
    ["wrong Host", await richiesta(porta, { intestazioni: { Cookie: sessione, Host: `evil.example:${porta}` } })],
    ["wrong Host on a command", await comando("versione", { Cookie: sessione, Origin: origine, Host: `parvex.example:${porta}` })],
    ["foreign Origin", await comando("svuota_log", { Cookie: sessione, Origin: "http://evil.example" })],
    ["the Origin of another port", await comando("svuota_log", { Cookie: sessione, Origin: `http://127.0.0.1:${porta + 1}` })],
    ["a command without an Origin", await comando("svuota_log", { Cookie: sessione })],
    ["a command without the session", await comando("svuota_log", { Origin: origine })],
    ["a wrong session", await comando("svuota_log", { Cookie: `${b.name}=${"0".repeat(64)}`, Origin: origine })],
    ["the events without the session", await richiesta(porta, { percorso: "/ponte/eventi" })],
    ["a window operation without the session", await richiesta(porta, {
      metodo: "POST", percorso: "/ponte/finestra", intestazioni: { Origin: origine },
      corpo: JSON.stringify({ operazione: "copia_testo", testo: "x" }),
    })],
    ["a preflight", await richiesta(porta, {
      metodo: "OPTIONS", percorso: "/ponte/invoca",
      intestazioni: { Origin: "http://evil.example", "Access-Control-Request-Method": "POST" },
    })],
  ]) {
    uguale([r.stato, r.corpo], [403, ""], cosa);
    vero(!Object.keys(r.intestazioni).some((k) => k.startsWith("access-control-")), `${cosa}: no CORS header`);
  }
  const registro = await invoca_dalla_pagina(pagina, "leggi_log");
  vero(!registro.some((v) => v.messaggio === "registro svuotato dall'utente"), "no refused command ran");

  // Nothing listens but 127.0.0.1: not on another address of this machine,
  // and of the program's sockets (held by wine's server) none elsewhere.
  for (const indirizzi of Object.values(os.networkInterfaces()))
    for (const i of indirizzi.filter((i) => !i.internal && i.family === "IPv4")) {
      const esito = await new Promise((ok) => {
        const s = net.connect({ host: i.address, port: porta }, () => (s.destroy(), ok("connected")));
        s.on("error", (e) => ok(e.code));
      });
      uguale(esito, "ECONNREFUSED", `the port on ${i.address}`);
    }
  const ascolti = execFileSync("ss", ["-ltnpH"], { encoding: "utf8" }).split("\n").filter(Boolean);
  const nostra = ascolti.find((r) => r.split(/\s+/)[3] === `127.0.0.1:${porta}`);
  vero(nostra, `the port among the listening sockets: ${ascolti.join("\n")}`);
  const pid = (nostra.match(/pid=(\d+)/) || [])[1];
  if (pid) {
    const suoi = ascolti.filter((r) => r.includes(`pid=${pid},`)).map((r) => r.split(/\s+/)[3]);
    vero(suoi.every((l) => l.startsWith("127.0.0.1:")), `the program's listening sockets: ${suoi}`);
  }

  // The analysis of a folder given as a Windows path.
  const base = await c.cartella();
  const p = await progetto(base);
  const radice = percorso_wine(p.radice);
  await pagina.locator(".modo.evidenza").click();
  coda.push(radice);
  await pagina.locator("section").first().locator("button.secondario").click();
  await pagina.locator(".elenco .percorso", { hasText: radice }).waitFor({ timeout: ATTESA });
  uguale(chiesti.at(-1).operazione, "scegli_cartella", "a folder dialog");
  uguale(chiesti.at(-1).lingua, "en", "in the page's language");
  await pagina.getByRole("button", { name: "Analyse" }).click();
  const scheda = pagina.locator(".cartella");
  await scheda.waitFor({ timeout: ATTESA });
  uguale(await scheda.locator(".cartella-testa .percorso.forte").textContent(), radice, "the card names the Windows path");
  uguale(await scheda.locator(".totale-eti").textContent(), "will be saved");
  await a_casa(pagina);

  // A full export with a password.
  await pagina.locator(".altri > summary").click();
  await pagina.locator(".altri-elenco .altro").nth(0).click();
  coda.push(radice);
  await pagina.locator("section").first().locator("button.secondario").click();
  await pagina.locator(".elenco .percorso", { hasText: radice }).waitFor({ timeout: ATTESA });
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  coda.push(percorso_wine(archivi));
  await pagina.locator("section", { has: pagina.locator("h3", { hasText: "Create the backup" }) })
    .locator(".riga button.secondario").click();
  await pagina.locator('input[type="password"]').nth(0).fill(PASSWORD);
  await pagina.locator('input[type="password"]').nth(1).fill(PASSWORD);
  await pagina.locator("button.primario", { hasText: "Back up" }).click();
  await pagina.locator("h2.ok").waitFor({ timeout: ATTESA });
  const archivio = await pagina.locator("main section p.percorso").first().textContent();
  vero(archivio.startsWith(percorso_wine(archivi) + "\\") && archivio.endsWith(".age"), archivio);
  vero(readFileSync(percorso_linux(archivio)).subarray(0, 21).toString() === "age-encryption.org/v1", "an age file");

  // Opened and restored: every file byte for byte.
  await a_casa(pagina);
  await bottone(pagina, "Open a backup").click();
  coda.push(archivio);
  await bottone(pagina, "Choose…").click();
  uguale(chiesti.at(-1).operazione, "apri_file");
  uguale(chiesti.at(-1).filtri, [{ nome: "Parvex", estensioni: ["age", "tar.gz"] }], "the picker's filter");
  await pagina.fill("input[type=password]", PASSWORD);
  await bottone(pagina, "Open").click();
  await pagina.waitForSelector("text=What's inside", { timeout: ATTESA });
  await bottone(pagina, "Restore this backup…").click();
  await pagina.waitForSelector("h2:text('Restore a backup')");
  await pagina.fill("input[type=password]", PASSWORD);
  await bottone(pagina, "Read the archive").click();
  await pagina.waitForSelector("text=What's inside", { timeout: ATTESA });
  const destinazione = path.join(base, "ripristino");
  coda.push(percorso_wine(destinazione));
  await pagina.getByRole("button", { name: "Choose…" }).nth(1).click();
  await pagina.waitForSelector("text=Checking what's already there…", { state: "detached", timeout: ATTESA });
  await bottone(pagina, "Restore now").click();
  await pagina.waitForSelector("h2:text('✓ Restore complete')", { timeout: ATTESA });
  for (const [nome, contenuto] of Object.entries(p.file)) {
    const scritto = await readFile(path.join(destinazione, "progetto", nome));
    vero(Buffer.from(contenuto).equals(scritto), `${nome} restored byte for byte`);
  }
  uguale((await readdir(path.join(destinazione, "progetto"))).sort(), ["dati", "leggimi.txt", "src"]);
  // The page followed the export and the restore by their events, and holds none of them.
  uguale(await pagina.evaluate(() => window.__parvexProva.eventi), undefined, "no event held by the page");

  // The settings screen's log, with the jobs' lines and the log file's path.
  await pagina.getByRole("button", { name: "Settings" }).click();
  await pagina.waitForSelector("h2:text('Settings')");
  await pagina.getByText("Advanced settings").click();
  await pagina.getByRole("button", { name: "View the log" }).click();
  await pagina.waitForSelector(".log-voce", { timeout: ATTESA });
  const righe = await pagina.locator(".log-voce").allTextContents();
  vero(righe.length >= 4, `the jobs' lines in the log: ${righe}`);
  // The path comes by a command of its own, which may answer after the lines.
  const percorso_log = `${exe.registrato.localappdata}\\Parvex\\parvex.log`;
  await finche(async () => (await pagina.textContent("main")).includes(percorso_log), `the log file's path ${percorso_log}`);

  // The opener hands a web address to the system (here the stand-in), and
  // refuses one outside its scope; the clipboard takes a text.
  const finestra = (corpo) =>
    pagina.evaluate(async (corpo) => (await fetch("/ponte/finestra", { method: "POST", body: JSON.stringify(corpo) })).json(), corpo);
  uguale(await finestra({ operazione: "apri_esterno", indirizzo: "https://meldrinova.example/scarica" }), { ok: null });
  await finche(() => readFileSync(path.join(cartella, "browser.jsonl"), "utf8").includes("https://meldrinova.example/scarica"),
    "the address handed to the system's browser");
  uguale(await finestra({ operazione: "apri_esterno", indirizzo: "file:///C:/windows" }),
    { errore: "Address file:///C:/windows not allowed" }, "a local path through the opener");
  uguale(await finestra({ operazione: "copia_testo", testo: "copiato" }), { ok: null });
  uguale((await finestra({ operazione: "nascondi" })).errore, "Operation nascondi not allowed");

  // A reload keeps the run; the page works again.
  await pagina.reload();
  await pagina.waitForSelector(".modo.evidenza", { timeout: ATTESA });
  await attendi(GRAZIA * 2);
  vero(vivo(exe), "still running after a reload and twice the grace time");
  uguale(await invoca_dalla_pagina(pagina, "versione"), "1.1.1", "a command after the reload");

  // Closing the page ends the program with 0.
  await chiudi_e_attendi(pagina, exe);
});

caso("Chrome from its install folder, no Edge, an archive given at start: the chooser, then home in Italian", async (c) => {
  const cartella = await prepara_browser(c, "cartella_chrome", { lingua: "it" });
  const archivio = path.join(cartella, "doppio clic.age");
  await writeFile(archivio, "age-encryption.org/v1\n");
  const exe = await avvia_exe(c, cartella, { argomenti: [percorso_wine(archivio)] });
  const a = exe.registrato.argomenti;
  vero(a[0].toLowerCase().endsWith("\\program files\\google\\chrome\\application\\chrome.exe"), a[0]);
  vero(a[1].startsWith("--app=http://127.0.0.1:"), a[1]);
  uguale(a[2], `--user-data-dir=${exe.registrato.localappdata}\\Parvex\\finestra-chrome`);
  const pagina = await c.pagina({ indirizzo: exe.indirizzo, origine: exe.origine }, { lingua: "it-IT" });
  await pagina.waitForSelector("h2:text('Che cosa vuoi farne?')", { timeout: ATTESA });
  uguale(await pagina.locator(".procedura .percorso.forte").textContent(), "doppio clic.age", "the archive given at start");
  uguale(await invoca_dalla_pagina(pagina, "archivio_da_aprire"), percorso_wine(archivio));
  await bottone(pagina, "Non ora, aprimi solo Parvex").click();
  await pagina.waitForSelector(".modo.evidenza", { timeout: ATTESA });
  await home_nella_lingua(pagina, "it");
  await chiudi_e_attendi(pagina, exe);
});

caso("neither Edge nor Chrome: the default browser through the shell, the home screen in Spanish", async (c) => {
  const cartella = await prepara_browser(c, "nessuno", { lingua: "es" });
  const exe = await avvia_exe(c, cartella);
  const a = exe.registrato.argomenti;
  uguale(a.length, 2, `the address alone, as the shell hands it: ${a}`);
  vero(/^http:\/\/127\.0\.0\.1:\d+\/\?segreto=[0-9a-f]{64}$/.test(a[1]), a[1]);
  const pagina = await apri(c, exe, { lingua: "es-ES" });
  await home_nella_lingua(pagina, "es");
  await chiudi_e_attendi(pagina, exe);
});

/** The Linux process of the program under wine: named after it, in this case's prefix. */
function processo_del_programma() {
  const prefisso = `WINEPREFIX=${path.dirname(disco_c())}`;
  return readdirSync("/proc").filter((v) => /^\d+$/.test(v)).map(Number).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "parvex.exe" &&
        readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(prefisso);
    } catch {
      return false;
    }
  });
}

/** Processor-seconds spent so far by a live process, and its threads. */
function uso(pid) {
  const campi = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  const fili = Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
  return { secondi: (Number(campi[11]) + Number(campi[12])) / 100, fili };
}

caso("held against others: a thousand idle connections while the page calls", async (c) => {
  const cartella = await prepara_browser(c, "app_paths", { lingua: "en" });
  const exe = await avvia_exe(c, cartella);
  const pagina = await apri(c, exe);
  const pid = processo_del_programma();
  vero(pid, "the program's process");

  // A thousand connections that send nothing, as any local program may open.
  const inattive = await Promise.all(Array.from({ length: 1000 }, () => new Promise((ok, ko) => {
    const s = net.connect({ host: "127.0.0.1", port: exe.porta }, () => ok(s));
    s.on("error", ko);
  })));
  const chiuse = inattive.map((s) => new Promise((ok) => s.on("close", ok)));
  c.pulisci(() => inattive.forEach((s) => s.destroy()));

  // The page's calls are answered while they are held, and they cost the
  // program no thread each and next to no processor time (generous bounds:
  // a thread for each that looks at its socket every 10 ms gives hundreds of
  // threads and several processor-seconds in these 5 s).
  uguale(await invoca_dalla_pagina(pagina, "versione"), "1.1.1", "a command beside a thousand idle connections");
  const prima = uso(pid);
  await attendi(5000);
  const dopo = uso(pid);
  uguale(await invoca_dalla_pagina(pagina, "leggi_log").then(Array.isArray), true, "another command");
  vero(dopo.fili < 100, `the program's threads with a thousand idle connections: ${dopo.fili}`);
  vero(dopo.secondi - prima.secondi < 1.0, `processor-seconds in 5 s: ${(dopo.secondi - prima.secondi).toFixed(2)}`);

  // The program closes each of them, none having sent a request.
  await Promise.all(chiuse);
  uguale(await invoca_dalla_pagina(pagina, "versione"), "1.1.1", "a command once they are closed");
  await chiudi_e_attendi(pagina, exe);
});

caso("held against others: a page of another port frames the app and opens its events; addresses with quotes", async (c) => {
  const cartella = await prepara_browser(c, "app_paths", { lingua: "en" });
  const exe = await avvia_exe(c, cartella);
  const pagina = await apri(c, exe);

  // Every answer forbids framing, a refusal included.
  const rifiuto = await richiesta(exe.porta, { percorso: "/" });
  uguale([rifiuto.stato, rifiuto.intestazioni["content-security-policy"], rifiuto.intestazioni["x-frame-options"]],
    [403, "frame-ancestors 'none'", "DENY"], "the framing rule of an answer");

  // An address that holds a quote, blanks or control characters reaches the
  // system's handler as one address.
  const finestra = (corpo) =>
    pagina.evaluate(async (corpo) => (await fetch("/ponte/finestra", { method: "POST", body: JSON.stringify(corpo) })).json(), corpo);
  const registrati = () => readFileSync(path.join(cartella, "browser.jsonl"), "utf8").split("\n").filter(Boolean).map(JSON.parse);
  for (const [dato, atteso] of [
    ['https://meldrinova.example/a" --evil-flag', "https://meldrinova.example/a%22%20--evil-flag"],
    ["https://meldrinova.example/b\tc\nd e", "https://meldrinova.example/b%09c%0Ad%20e"],
  ]) {
    const quanti = registrati().length;
    uguale(await finestra({ operazione: "apri_esterno", indirizzo: dato }), { ok: null }, JSON.stringify(dato));
    const r = await finche(() => registrati()[quanti], `the handler started for ${JSON.stringify(dato)}`);
    uguale(r.argomenti.slice(1), [atteso], `what the handler got for ${JSON.stringify(dato)}`);
  }

  // A page served from another port of 127.0.0.1, in the browser that holds
  // the session: it frames the app and opens the event stream.
  const app = `http://127.0.0.1:${exe.porta}`;
  const estraneo = http.createServer((_, r) => {
    r.writeHead(200, { "Content-Type": "text/html" });
    r.end(`<!doctype html><title>altra</title><iframe src="${app}/"></iframe>
<script>window.eventi = []; const e = new EventSource("${app}/ponte/eventi", { withCredentials: true });
e.onopen = () => window.eventi.push("aperto"); e.onerror = () => window.eventi.push("errore");</script>`);
  });
  await new Promise((ok) => estraneo.listen(0, "127.0.0.1", ok));
  c.pulisci(() => new Promise((ok) => estraneo.close(ok)));
  const altra = await pagina.context().newPage();
  const risposte = [];
  altra.on("response", (r) => { if (r.url().startsWith(app)) risposte.push([new URL(r.url()).pathname, r.status()]); });
  await altra.goto(`http://127.0.0.1:${estraneo.address().port}/`);
  await finche(() => risposte.some(([p]) => p === "/"), `the frame's answer: ${JSON.stringify(risposte)}`);
  vero(risposte.every(([, stato]) => stato === 403), `refused: ${JSON.stringify(risposte)}`);
  const cornice = altra.frames().find((f) => f !== altra.mainFrame());
  vero(!(await cornice.locator(".modo.evidenza").count().catch(() => 0)), "the app is not in the frame");
  // The event stream was tried (a stream the program kept open would not
  // reach the page either: its answer carries no CORS header).
  await altra.waitForFunction(() => window.eventi.includes("errore"), null, { timeout: ATTESA });

  // The user closes the window: the other page's event stream, still
  // trying, does not keep the run.
  await pagina.close();
  const codice = await fine(exe);
  uguale(codice, 0, "exit code once the page has gone, the other page still open");
});

caso("held against others: uninstalling removes the window's browser profiles", async (c) => {
  // The prefix's own local application data folder (wine sets the variable
  // from the prefix's profile).
  const locale = path.join(disco_c(), "users", os.userInfo().username, "AppData", "Local");
  const profili = ["finestra-msedge", "finestra-chrome"].map((n) => path.join(locale, "Parvex", n));
  for (const p of profili) {
    await mkdir(path.join(p, "Default", "Cache"), { recursive: true });
    await writeFile(path.join(p, "Default", "Cache", "data_0"), randomBytes(4096));
    await writeFile(path.join(p, "Local State"), "{}");
  }
  const figlio = spawn(WINE, [EXE, "--disinstalla"], { stdio: "ignore" });
  const codice = await new Promise((ok) => figlio.on("exit", (n, s) => ok(n ?? s)));
  uguale(codice, 0, "--disinstalla");
  for (const p of profili) vero(!existsSync(p), `${p} removed`);
  vero(readdirSync(path.join(locale, "Parvex")).every((n) => !n.startsWith("finestra-")), "no profile left");
});

/** parvex.exe run with a command-line mode: { codice, uscita, errori }. */
function riga_di_comando(argomenti) {
  return new Promise((ok) => {
    const figlio = spawn(WINE, [EXE, ...argomenti], { stdio: ["ignore", "pipe", "pipe"] });
    let uscita = "", errori = "";
    figlio.stdout.on("data", (d) => (uscita += d));
    figlio.stderr.on("data", (d) => (errori += d));
    figlio.on("exit", (codice, segnale) => ok({ codice: codice ?? segnale, uscita, errori }));
  });
}

caso("held against others: roots and destinations ending in a dot or a blank through the command line", async (c) => {
  const base = await c.cartella();
  const radice = path.join(base, "proj");
  await mkdir(path.join(radice, "src"), { recursive: true });
  await writeFile(path.join(radice, "src", "a.txt"), "ciao\n");
  const w = (...parti) => percorso_wine(path.join(base, ...parti));

  // The analysis of such a root: not there, as the walks take the name (the
  // system's own calls would find "proj" and report it with 0 bytes).
  for (const nome of ["proj.", "proj "]) {
    const r = await riga_di_comando(["--scan", w(nome)]);
    uguale(r.codice, 0, `--scan ${nome}: ${r.errori}`);
    const [rapporto] = JSON.parse(r.uscita);
    uguale([rapporto.esiste, rapporto.bytes_da_archiviare, rapporto.avvisi.map((a) => a.codice)], [false, 0, ["cartella_inesistente"]],
      `--scan ${JSON.stringify(nome)}`);
  }

  // A good archive, for the import below.
  const archivi = path.join(base, "archivi");
  const fatto = await riga_di_comando(["--esporta", w("archivi"), "--completo", "--radici", w("proj")]);
  uguale(fatto.codice, 0, `a plain export: ${fatto.errori}`);
  const archivio = readdirSync(archivi).find((n) => n.endsWith(".tar.gz"));
  vero(archivio, `the archive among ${readdirSync(archivi)}`);

  // Refused with their reason, before anything is made.
  for (const [argomenti, fatti] of [
    [["--esporta", w("out."), "--completo", "--radici", w("proj")], ["out", "out."]],
    [["--esporta", w("out2"), "--completo", "--radici", w("proj.")], ["out2"]],
    [["--specchio", w("copia "), "--radici", w("proj")], ["copia", "copia "]],
    [["--importa", w("archivi", archivio), "--in", w("dest.")], ["dest", "dest."]],
    [["--ispeziona", w("archivi", archivio) + "."], []],
  ]) {
    const r = await riga_di_comando(argomenti);
    vero(r.codice !== 0 && r.errori.includes("percorso_fine_non_ammessa"), `${argomenti.join(" ")}: ${r.codice} ${r.errori}`);
    for (const f of fatti) vero(!existsSync(path.join(base, f)), `${argomenti.join(" ")}: nothing made at ${f}`);
  }
});

for (const f of [EXE, FINTO])
  if (!existsSync(f)) {
    console.error(`manca ${f}: costruisci prima la build Windows (cmake --build --preset windows)`);
    process.exit(1);
  }
const falliti = await esegui_tutti(process.argv[2], { ponte: false });
process.exit(falliti === 0 ? 0 : 1);
