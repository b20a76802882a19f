// A job's progress is its own, and a user who cannot see the screen can follow
// it: a page reloaded while its export or restore runs on cannot start a
// second one beside it, and its own job's rows never show another job's
// numbers; the progress bar is a progressbar whose value moves; the replace
// confirmation is an alert dialog by keyboard; removing a folder, starting a
// job and changing screen leave the focus where the user is; the set-up
// card's winget command wraps only between its arguments. axe-core finds
// nothing in any state these reach.
import { randomBytes } from "node:crypto";
import { chmod, mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { a_riposo, attendi_evento, caso, invoca, risposte_dialogo, uguale, vero } from "../arnese.mjs";
import { esporta, PASSWORD, progetto } from "../archivi.mjs";
import { albero } from "../progetti.mjs";

const LINGUE = { en: "en-US", it: "it-IT", es: "es-ES" };

/** The texts the cases press or read, by language. */
const TESTI = {
  en: {
    importa: "Restore a backup",
    impianta: "Set up on a new PC",
    scegli: "Choose…",
    leggi: "Read the archive",
    calcolo: "Checking what's already there…",
    conferma: "Restore now",
    sostituisci: "Replace what is already there, completely",
    procedi: "Delete them and restore",
    annulla: "Cancel",
    analizza: "Analyse",
    esporta: "Back up",
    indietro: "Back",
    in_corso_export: "Another backup is still being made, started before this page was opened again. Wait for it to finish, then try again.",
    in_corso_import: "Another restore is still running, started before this page was opened again. Wait for it to finish, then try again.",
  },
  it: {
    importa: "Ripristina un backup",
    impianta: "Impianta su un PC nuovo",
    scegli: "Scegli…",
    leggi: "Leggi l'archivio",
    calcolo: "Controllo cosa c'è già…",
    conferma: "Ripristina ora",
    sostituisci: "Sostituisci del tutto quello che c'è già",
    procedi: "Cancellale e ripristina",
    annulla: "Annulla",
    analizza: "Analizza",
    esporta: "Fai il backup",
    indietro: "Indietro",
  },
  es: {
    importa: "Restaurar una copia",
    impianta: "Implantar en un equipo nuevo",
    scegli: "Elegir…",
    leggi: "Leer el archivo",
    calcolo: "Comprobando qué hay ya…",
    conferma: "Restaurar ahora",
    sostituisci: "Sustituir por completo lo que ya hay",
    procedi: "Borrarlas y restaurar",
    annulla: "Cancelar",
    analizza: "Analizar",
    esporta: "Hacer la copia",
    indietro: "Atrás",
  },
};

const bottone = (pagina, testo) => pagina.getByRole("button", { name: testo, exact: true });

/**
 * Before the page loads (and again at every reload): every status row the
 * progress display shows, every value its progressbar takes, and every
 * element that takes the focus, each in the order they came.
 */
async function registra(pagina) {
  await pagina.addInitScript(() => {
    window.__righe = [];
    window.__valori = [];
    window.__fuochi = [];
    const ultimo = (l) => l[l.length - 1];
    const guarda = () => {
      for (const r of document.querySelectorAll(".avanzamento > .avanzamento-righe > span:first-child")) {
        if (ultimo(window.__righe) !== r.textContent) window.__righe.push(r.textContent);
      }
      for (const b of document.querySelectorAll('[role="progressbar"]')) {
        const v = b.getAttribute("aria-valuenow");
        if (v !== null && ultimo(window.__valori) !== v) window.__valori.push(v);
      }
    };
    new MutationObserver(guarda).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    document.addEventListener(
      "focusin",
      (e) => {
        const el = e.target;
        window.__fuochi.push(`${el.tagName.toLowerCase()}${el.getAttribute("role") ? `[${el.getAttribute("role")}]` : ""}`);
      },
      true,
    );
  });
}

const righe = (pagina) => pagina.evaluate(() => [...window.__righe]);

const a_fuoco = (pagina) =>
  pagina.evaluate(() => {
    const e = document.activeElement;
    if (!e) return "";
    const ruolo = e.getAttribute("role") ? `[${e.getAttribute("role")}]` : "";
    return `${e.tagName.toLowerCase()}${ruolo}: ${e.getAttribute("aria-label") ?? e.textContent}`;
  });

/**
 * What the rows showed of their jobs: the counts done, the file totals and
 * the byte totals of the determinate rows, and the folder counts of the
 * analysis rows.
 */
function numeri_delle_righe(elenco) {
  const fatti = new Set();
  const totali = new Set();
  const bytes = new Set();
  const letti = new Set();
  for (const r of elenco) {
    const d = /^\d+% · (\d+)(?: \/ (\d+))? \S+ · [^·]+ \/ ([^·]+?)(?: · .*)?$/.exec(r);
    if (d) {
      fatti.add(Number(d[1]));
      if (d[2] !== undefined) totali.add(Number(d[2]));
      bytes.add(d[3].trim());
    }
    const l = /^Reading the disk… · (\d+) /.exec(r);
    if (l) letti.add(Number(l[1]));
  }
  return { fatti: [...fatti], totali: [...totali], bytes: [...bytes], letti: [...letti] };
}

/**
 * A git that holds every call made inside a folder whose name holds
 * "grande" until the test writes stato/va, and inside one whose name holds
 * "piccolo" until it writes stato/va2; every other call, and every call once
 * let go, is answered as a folder that is no repository.
 */
async function git_finto(cartella) {
  const bin = path.join(cartella, "bin");
  const stato = path.join(cartella, "stato");
  await mkdir(bin, { recursive: true });
  await mkdir(stato, { recursive: true });
  await writeFile(
    path.join(bin, "git"),
    `#!/bin/sh
aspetta() {
  while [ ! -e "${stato}/$1" ]; do [ -d "${stato}" ] || exit 1; /bin/sleep 0.05; done
}
case "$PWD" in
  *grande*) aspetta va ;;
  *piccolo*) aspetta va2 ;;
esac
exit 128
`,
  );
  await chmod(path.join(bin, "git"), 0o755);
  return { bin, stato };
}

/** A tree of `cartelle` folders of `file` small files each. */
async function albero_grande(radice, cartelle, file) {
  const voci = {};
  for (let c = 0; c < cartelle; c++) for (let f = 0; f < file; f++) voci[`c${c}/f${f}.txt`] = `${c}-${f}\n`;
  return albero(radice, voci);
}

/**
 * Presses `testo` until its job runs: each press the page refuses
 * (`rifiuto` shows) while `primo` runs on is pressed again a moment later,
 * at most `volte` times, until `titolo` shows the job done. Each wait lasts
 * up to `attesa` ms; `al_primo_rifiuto` runs once, at the first refusal.
 */
async function premi_finche_corre(pagina, testo, { titolo, rifiuto, attesa, volte, primo, al_primo_rifiuto }) {
  for (let volta = 0; ; volta++) {
    await bottone(pagina, testo).click();
    const esito = await Promise.race([
      titolo.waitFor({ timeout: attesa }).then(() => "fatto"),
      rifiuto.waitFor({ timeout: attesa }).then(() => "rifiutato"),
    ]);
    if (esito === "fatto") return;
    if (volta === 0 && al_primo_rifiuto) await al_primo_rifiuto();
    vero(volta < volte, `${primo} never ended`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * The rows `pagina` showed of `lavoro`, a job of `totale` files: none shows
 * another job's totals or counts. Answers the rows and their numbers.
 */
async function righe_solo_sue(pagina, lavoro, totale) {
  const viste = await righe(pagina);
  const n = numeri_delle_righe(viste);
  vero(n.totali.every((t) => t === totale), `${lavoro}'s rows showed other totals: ${JSON.stringify(viste)}`);
  vero(n.fatti.every((f) => f <= totale) && n.bytes.length <= 1, `${lavoro}'s rows: ${JSON.stringify(viste)}`);
  return { viste, n };
}

/** The smart export screen with `cartella` added and its destination and password set. */
async function export_pronto(pagina, cartella, destinazione) {
  await pagina.locator(".modo.evidenza").click();
  await pagina.waitForFunction(() => window.__parvexProva.eventi_aperti === true);
  await risposte_dialogo(pagina, [cartella]);
  await pagina.locator("section").first().locator("button.secondario").click();
  await pagina.locator(".elenco .percorso", { hasText: cartella }).waitFor();
  await bottone(pagina, "Analyse").click();
  await pagina.locator(".cartella").waitFor({ timeout: 60000 });
  await risposte_dialogo(pagina, [destinazione]);
  await pagina.locator("section", { hasText: "Create the backup" }).locator(".riga button.secondario").click();
  await pagina.locator("input[type=password]").nth(0).fill(PASSWORD);
  await pagina.locator("input[type=password]").nth(1).fill(PASSWORD);
}

caso("jobs: two exports with a reload between; the second is refused while the first runs, its rows are its own", async (c) => {
  const attrezzi = await c.cartella();
  const { bin, stato } = await git_finto(attrezzi);
  const va = (nome) => writeFile(path.join(stato, nome), "");
  const base = await c.cartella();
  const grande = await albero_grande(path.join(base, "grande"), 30, 20);
  await mkdir(path.join(grande, ".git"));
  const piccolo = await albero(path.join(base, "piccolo"), { "uno.txt": "123456789" });
  await mkdir(path.join(piccolo, ".git"));
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const ponte = await c.ponte({ cartella: base, ambiente: { PATH: bin } });
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte, { prima: registra });
  await pagina.waitForSelector(".modo.evidenza");

  // The first export: its analysis waits in git until the test lets it go.
  await va("va");
  await export_pronto(pagina, grande, archivi);
  await rm(path.join(stato, "va"));
  await bottone(pagina, "Back up").click();
  await attendi_evento(pagina, "export-avanzamento", "p => p.fase === 'analisi'");
  // Held in git: the page shows the job running, and stays so.
  const barra = pagina.locator('[role="progressbar"]');
  await barra.waitFor();
  // The record the test saw may reach the screen a paint later: the two
  // texts are read once the page shows the held analysis, then compared.
  await pagina
    .waitForFunction(
      () =>
        /Reading the disk/.test(document.querySelector('[role="progressbar"]')?.getAttribute("aria-valuetext") ?? "") &&
        /Reading the disk/.test(document.querySelector(".avanzamento > .avanzamento-righe > span")?.textContent ?? ""),
      null,
      { timeout: 10000 },
    )
    .catch(() => {});
  uguale(
    await barra.getAttribute("aria-valuetext"),
    await pagina.locator(".avanzamento > .avanzamento-righe > span").first().textContent(),
    "the bar's text is the row's",
  );
  await a_riposo(pagina, "export running", { in_corso: true });

  // The page comes back while the first runs on: a second export is refused.
  await pagina.reload();
  await pagina.waitForSelector(".modo.evidenza");
  await va("va2");
  await export_pronto(pagina, piccolo, archivi);
  await bottone(pagina, "Back up").click();
  const rifiuto = pagina.locator("p.allarme", { hasText: TESTI.en.in_corso_export });
  await rifiuto.waitFor();
  await a_riposo(pagina, "export refused while another runs");

  // This page's analysis runs, held in git, while the first export goes on
  // to its end: every record of that one reaches this page too.
  await rm(path.join(stato, "va2"));
  await bottone(pagina, "Analyse").click();
  await barra.waitFor();
  await va("va");
  await attendi_evento(pagina, "export-avanzamento", "p => p.fase === 'chiusura'", 120000);
  await va("va2");
  await pagina.locator(".cartella").waitFor({ timeout: 60000 });

  // Once the first has answered, the same press runs.
  await premi_finche_corre(pagina, "Back up", {
    titolo: pagina.locator("h2.ok"),
    rifiuto,
    attesa: 60000,
    volte: 100,
    primo: "the first export",
  });
  const { viste, n } = await righe_solo_sue(pagina, "the second export", 1);
  vero(n.letti.every((l) => l <= 1), `the second page's rows showed another analysis: ${JSON.stringify(viste)}`);
  const eventi = await pagina.evaluate(() =>
    window.__parvexProva.eventi.filter((e) => e.nome === "export-avanzamento").map((e) => e.payload),
  );
  vero(eventi.some((e) => e.file_totali === 600), "the first export's records did reach the page");
});

/** The restore screen in `lingua` with `archivio` read and `destinazione` chosen. */
async function ripristino_pronto(pagina, archivio, destinazione, { lingua = "en", impianta = false } = {}) {
  const x = TESTI[lingua];
  await bottone(pagina, impianta ? x.impianta : x.importa).click();
  await risposte_dialogo(pagina, [archivio]);
  await bottone(pagina, x.scegli).click();
  await pagina.waitForFunction((a) => [...document.querySelectorAll("input")].some((i) => i.value === a), archivio);
  await pagina.fill("input[type=password]", PASSWORD);
  await bottone(pagina, x.leggi).click();
  await pagina.waitForSelector(".blocco .riga-fine", { timeout: 60000 });
  if (destinazione === null) return;
  await risposte_dialogo(pagina, [destinazione]);
  await pagina.getByRole("button", { name: x.scegli }).nth(1).click();
  await pagina.waitForFunction((d) => [...document.querySelectorAll("input")].some((i) => i.value === d), destinazione);
  await pagina.waitForSelector(`text=${x.calcolo}`, { state: "detached" });
}

caso("jobs: two restores with a reload between; the second's rows never show the first's", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  // Large enough that the first is still restoring when the second is pressed.
  const grande = path.join(base, "g", "grande");
  for (let n = 0; n < 40; n++) {
    await mkdir(path.join(grande, `c${n}`), { recursive: true });
    await Promise.all(Array.from({ length: 1000 }, (_, f) => writeFile(path.join(grande, `c${n}`, `f${f}.txt`), `${n}-${f}\n`)));
  }
  const piccolo = await albero(path.join(base, "p", "piccolo"), { "uno.txt": "123456789", "due.txt": "12" });
  const a_grande = await esporta(ponte, [grande], path.join(base, "archivi"), { nome: "grande" });
  const a_piccolo = await esporta(ponte, [piccolo], path.join(base, "archivi"), { nome: "piccolo" });
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  // The page that comes back: the same screen in a second window, made
  // ready first, so that it is pressed while the first restore runs.
  const seconda = await c.pagina(ponte, { prima: registra });
  await seconda.waitForSelector(".modo.evidenza");
  await ripristino_pronto(seconda, a_piccolo, path.join(base, "qui-2"));
  const pagina = await c.pagina(ponte);
  await pagina.waitForSelector(".modo.evidenza");
  await ripristino_pronto(pagina, a_grande, path.join(base, "qui-1"));
  await bottone(pagina, "Restore now").click();
  await attendi_evento(pagina, "import-avanzamento", "p => p.fase === 'estrazione'", 60000);
  await pagina.reload();

  // Refused while the first runs (then pressed again), or run once it has ended.
  await premi_finche_corre(seconda, "Restore now", {
    titolo: seconda.locator("h2.titolo-argento"),
    rifiuto: seconda.locator("p.allarme", { hasText: TESTI.en.in_corso_import }),
    attesa: 120000,
    volte: 600,
    primo: "the first restore",
    al_primo_rifiuto: () => a_riposo(seconda, "restore refused while another runs"),
  });
  await righe_solo_sue(seconda, "the second restore", 2);
});

caso("jobs: the progressbar's value moves during an export, with the row's words, and the bar takes the focus", async (c) => {
  const base = await c.cartella();
  // Many files, more than the first pass holds in memory for the second:
  // the writer reads and reports as it goes from one to the next, for
  // several of the page's refreshes.
  const radice = path.join(base, "dati");
  for (let c = 0; c < 30; c++) {
    await mkdir(path.join(radice, `c${c}`), { recursive: true });
    await Promise.all(
      Array.from({ length: 1000 }, (_, f) => writeFile(path.join(radice, `c${c}`, `f${f}.bin`), randomBytes(8192))),
    );
  }
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const ponte = await c.ponte({ cartella: base });
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte, { prima: registra });
  await pagina.waitForSelector(".modo.evidenza");
  await export_pronto(pagina, radice, archivi);
  vero((await pagina.evaluate(() => window.__fuochi)).includes("div[progressbar]"), "Analyse: the bar takes the focus");
  await pagina.evaluate(() => (window.__fuochi.length = 0));
  await bottone(pagina, "Back up").click();
  const barra = pagina.locator('[role="progressbar"]');
  await barra.waitFor();
  uguale(await barra.getAttribute("aria-label"), "Progress");
  await pagina.locator("h2.ok").waitFor({ timeout: 120000 });
  const valori = (await pagina.evaluate(() => [...window.__valori])).map(Number);
  vero(new Set(valori).size >= 2, `the value did not move: ${JSON.stringify(valori)}`);
  vero(valori.every((v, n) => v >= 0 && v <= 100 && (n === 0 || v >= valori[n - 1])), `values: ${JSON.stringify(valori)}`);
  const fuochi = await pagina.evaluate(() => [...window.__fuochi]);
  uguale(fuochi, ["button", "div[progressbar]", "h2"], "the focus: the button pressed, the bar while it runs, the outcome");
});

for (const [lingua, etichetta] of Object.entries(LINGUE)) {
  const x = TESTI[lingua];

  caso(`keyboard (${lingua}): the replace confirmation is an alert dialog; Escape cancels, the focus goes back`, async (c) => {
    const ponte = await c.ponte();
    const base = await c.cartella();
    const p = await progetto(ponte, base);
    const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"));
    const destinazione = path.join(base, "qui");
    await albero(path.join(destinazione, "lavoro"), { "vecchio.txt": "x" });
    await invoca(ponte, "scegli_portable", { lingua });
    const pagina = await c.pagina(ponte, { lingua: etichetta });
    await pagina.waitForSelector(".modo.evidenza");
    await ripristino_pronto(pagina, archivio, destinazione, { lingua });
    await pagina.getByText(x.sostituisci).click();
    const avvia = bottone(pagina, x.conferma);
    await avvia.focus();
    await pagina.keyboard.press("Enter");

    const dialogo = pagina.getByRole("alertdialog");
    await dialogo.waitFor();
    uguale(await a_fuoco(pagina), `button: ${x.annulla}`, "the focus on the safe choice");
    const descritto = await dialogo.evaluate((d) => ({
      nome: document.getElementById(d.getAttribute("aria-labelledby"))?.textContent,
      testo: document.getElementById(d.getAttribute("aria-describedby"))?.textContent,
    }));
    vero(descritto.nome && descritto.nome.length > 10, `the dialog's name: ${descritto.nome}`);
    uguale(descritto.testo, path.join(destinazione, "lavoro"), "the folders it deletes are its description");
    await a_riposo(pagina, "replace confirmation");
    // Tab stays inside: from Cancel to the other choice and round again.
    await pagina.keyboard.press("Tab");
    uguale(await a_fuoco(pagina), `button: ${x.procedi}`);
    await pagina.keyboard.press("Tab");
    uguale(await a_fuoco(pagina), `button: ${x.annulla}`);
    await pagina.keyboard.press("Shift+Tab");
    uguale(await a_fuoco(pagina), `button: ${x.procedi}`);
    await pagina.keyboard.press("Escape");
    await dialogo.waitFor({ state: "detached" });
    uguale(await a_fuoco(pagina), `button: ${x.conferma}`, "the focus back on the control that opened it");

    // Again, and Cancel by keyboard gives the focus back the same way.
    await pagina.keyboard.press("Enter");
    await dialogo.waitFor();
    uguale(await a_fuoco(pagina), `button: ${x.annulla}`);
    await pagina.keyboard.press("Enter");
    await dialogo.waitFor({ state: "detached" });
    uguale(await a_fuoco(pagina), `button: ${x.conferma}`);
  });

  caso(`keyboard (${lingua}): removing folders keeps the focus in the list; a new screen takes it on its heading`, async (c) => {
    const base = await c.cartella();
    const cartelle = [];
    for (const n of ["a", "b", "c"]) cartelle.push(await albero(path.join(base, n), { "x.txt": n }));
    const ponte = await c.ponte({ cartella: base });
    await invoca(ponte, "scegli_portable", { lingua });
    const pagina = await c.pagina(ponte, { lingua: etichetta });
    await pagina.waitForSelector(".modo.evidenza");
    await pagina.locator(".modo.evidenza").focus();
    await pagina.keyboard.press("Enter");
    await pagina.locator("main h2").waitFor();
    vero((await a_fuoco(pagina)).startsWith("h2: "), `the new screen's heading, not ${await a_fuoco(pagina)}`);
    for (const cartella of cartelle) {
      await risposte_dialogo(pagina, [cartella]);
      await pagina.locator("section").first().locator("button.secondario").click();
      await pagina.locator(".elenco .percorso", { hasText: cartella }).waitFor();
    }
    const togli = (n) => pagina.locator(".elenco li button").nth(n);
    const nome_di = async (n) => togli(n).getAttribute("aria-label");
    // The middle one: the focus goes to the one after it.
    const dopo = await nome_di(2);
    await togli(1).focus();
    await pagina.keyboard.press("Enter");
    await pagina.waitForFunction(() => document.querySelectorAll(".elenco li").length === 2);
    uguale(await a_fuoco(pagina), `button: ${dopo}`, "after the middle folder");
    // The last one: the focus goes to the one before it.
    const prima = await nome_di(0);
    await pagina.keyboard.press("Enter");
    await pagina.waitForFunction(() => document.querySelectorAll(".elenco li").length === 1);
    uguale(await a_fuoco(pagina), `button: ${prima}`, "after the last folder");
    // The only one: the focus goes to the list's heading.
    await pagina.keyboard.press("Enter");
    await pagina.waitForFunction(() => document.querySelectorAll(".elenco li").length === 0);
    vero((await a_fuoco(pagina)).startsWith("h3: "), `the list's heading, not ${await a_fuoco(pagina)}`);
    await a_riposo(pagina, "smart export, every folder removed");

    await pagina.locator("main button.secondario", { hasText: x.indietro }).focus();
    await pagina.keyboard.press("Enter");
    await pagina.waitForSelector(".modo.evidenza");
    vero((await a_fuoco(pagina)).startsWith("h1: "), `home: the program's name, not ${await a_fuoco(pagina)}`);
  });

  caso(`set-up card (${lingua}) at 470 px: the winget command wraps only between its arguments`, async (c) => {
    const ponte = await c.ponte();
    const base = await c.cartella();
    const p = await progetto(ponte, base, { progetti: true });
    const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"));
    await invoca(ponte, "scegli_portable", { lingua });
    const pagina = await c.pagina(ponte, { lingua: etichetta, larghezza: 470, altezza: 800 });
    await pagina.waitForSelector(".modo.evidenza");
    await ripristino_pronto(pagina, archivio, null, { lingua, impianta: true });
    const riga = pagina.locator(".programma .percorso.forte");
    await pagina.waitForFunction(() => document.querySelector(".programma .percorso.forte")?.textContent.startsWith("winget "));
    const spezzati = await riga.evaluate((el) => {
      // Each argument's characters, found through the text nodes however
      // the row is built, must lie on one line.
      const nodi = [];
      const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = w.nextNode(); n; n = w.nextNode()) nodi.push(n);
      const posti = [];
      for (const n of nodi) for (let i = 0; i < n.nodeValue.length; i++) posti.push([n, i, n.nodeValue[i]]);
      const fuori = [];
      let inizio = 0;
      for (let k = 0; k <= posti.length; k++) {
        if (k < posti.length && posti[k][2] !== " ") continue;
        if (k > inizio) {
          const r = document.createRange();
          r.setStart(posti[inizio][0], posti[inizio][1]);
          r.setEnd(posti[k - 1][0], posti[k - 1][1] + 1);
          const righe = new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
          if (righe.size > 1) fuori.push(posti.slice(inizio, k).map((q) => q[2]).join(""));
        }
        inizio = k + 1;
      }
      return { fuori, altezza: el.getBoundingClientRect().height, larghezza: el.scrollWidth - el.clientWidth };
    });
    uguale(spezzati.fuori, [], "arguments broken across lines");
    uguale(spezzati.larghezza, 0, "the row overflows");
    await a_riposo(pagina, "set-up card at 470 px");
  });
}
