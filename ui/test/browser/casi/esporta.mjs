// The export screen on real project folders: the analysis and its card, the
// outside folders, the four modes, and what the archives hold when the
// command line reads them back.
import { mkdir, symlink, writeFile } from "node:fs/promises";
import path from "node:path";
import { caso, invoca, risposte_dialogo, SCHERMATE, uguale, vero } from "../arnese.mjs";
import { aggiungi_cartella, albero, apri_schermata, ESTERNA, estratti, ispeziona, progetto_completo, scrivi, voci } from "../progetti.mjs";

const testi = (l) => l.allTextContents();

async function destinazione(pagina, cartella) {
  await risposte_dialogo(pagina, [cartella]);
  await pagina.locator("section", { has: pagina.locator("h3", { hasText: "Create the backup" }) })
    .locator(".riga button.secondario").click();
}

/** Presses the export button and waits for the result view; the archive path. */
async function esporta(pagina) {
  await pagina.locator("button.primario", { hasText: "Back up" }).click();
  await pagina.locator("h2.ok").waitFor({ timeout: 60000 });
  return pagina.locator("main section p.percorso").first().textContent();
}

caso("smart export: the card tells what the analysis found, and the archive holds what was chosen", async (c) => {
  const base = await c.cartella();
  const progetto = await progetto_completo(base);
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const { pagina } = await apri_schermata(c, base, "intelligente");

  await aggiungi_cartella(pagina, progetto);
  await aggiungi_cartella(pagina, progetto);
  uguale(await pagina.locator(".elenco li").count(), 1, "the same folder is listed once");
  vero((await pagina.locator("h3", { hasText: "Create the backup" }).count()) === 0, "nothing to create before the analysis");

  await pagina.getByRole("button", { name: "Analyse" }).click();
  const scheda = pagina.locator(".cartella");
  await scheda.waitFor();

  uguale(await scheda.locator(".cartella-testa .percorso.forte").textContent(), progetto);
  uguale(await scheda.locator(".totale-eti").textContent(), "will be saved");
  uguale(
    await testi(scheda.locator(".non-copiato .riga-fine")),
    [
      "3 KBbuild caches (target, node_modules): they come back with npm install / cargo build",
      "5 KBbuild output (dist, gen): it is regenerated identical from the source",
    ],
    "what is not copied",
  );
  uguale(await scheda.locator(".dettaglio").textContent(), "Repository: acme/progetto.git", "remote shortened");
  const righe_blocchi = await testi(scheda.locator(".blocco:not(.non-copiato) .riga-fine"));
  uguale(righe_blocchi.length, 3, `links and content: ${righe_blocchi}`);
  uguale(righe_blocchi[0], `condivisa → ${path.join(base, "condivisa")}`, "the link");
  vero(/^Already in git\d+ KB$/.test(righe_blocchi[1]), righe_blocchi[1]);
  uguale(righe_blocchi[2], "Secrets and user data1, 30 B", "the secrets row");
  uguale(await scheda.locator(".targa.sensibile").textContent(), "Secrets and user data");
  uguale(
    await testi(scheda.locator(":scope > p.allarme")),
    [
      `The link “condivisa” points outside the backed-up folders (${path.join(base, "condivisa")}): on the other machine it will stay broken until you bring that destination too.`,
      "Credentials or personal data are among the files git doesn't have: the archive must be encrypted.",
    ],
    "warnings",
  );

  // Outside folders: only the one the user can change is ticked.
  const righe = pagina.locator(".esterno");
  uguale(await testi(righe.locator("label .percorso")), [ESTERNA, "Q:\\mai\\esistita", `${ESTERNA}\\sotto`]);
  const stato = await righe.evaluateAll((r) =>
    r.map((x) => {
      const b = x.querySelector("input");
      return [x.className, b.checked, b.disabled];
    }),
  );
  uguale(stato, [["esterno", true, false], ["esterno", false, true], ["esterno annidato", false, true]], "ticks");
  uguale(await testi(righe.first().locator(".targa")), ["in use right now"]);

  // Unticking and ticking again keeps it; the switches stay as set.
  await righe.first().locator("input").uncheck();
  await righe.first().locator("input").check();
  await pagina.locator(".flag", { hasText: "Generated media" }).locator("input").uncheck();

  await destinazione(pagina, archivi);
  const nome = pagina.locator('input[placeholder="parvex"]');
  await nome.pressSequentially("mio/nome:x");
  uguale(await nome.inputValue(), "mio-nome-x", "cleaned while typing");
  const suggerimento = await pagina.locator(".nota", { hasText: "It will be saved as:" }).textContent();
  vero(/mio-nome-x_\d{4}-\d\d-\d\d_\d\d-\d\d\.age$/.test(suggerimento), suggerimento);

  const [pw, ripeti] = [pagina.locator('input[type="password"]').nth(0), pagina.locator('input[type="password"]').nth(1)];
  const pulsante = pagina.locator("button.primario", { hasText: "Back up" });
  await pw.fill("1234567");
  await ripeti.fill("1234567");
  vero(await pagina.locator("p.allarme", { hasText: "Use at least 8 characters." }).isVisible(), "short password alarm");
  vero(await pulsante.isDisabled(), "7 characters keep the button off");
  await pw.fill("segreto-8");
  vero(await pagina.locator("p.allarme", { hasText: "The two passwords don't match." }).isVisible(), "mismatch alarm");
  await ripeti.fill("segreto-8");
  vero(await pulsante.isEnabled(), "a good password enables the button");

  const archivio = await esporta(pagina);
  vero(archivio.startsWith(path.join(archivi, "mio-nome-x_")) && archivio.endsWith(".age"), archivio);
  vero((await pagina.locator("p.allarme").count()) === 0, "nothing changed while it was read");
  const dentro = voci(ispeziona(archivio, "segreto-8"));
  for (const atteso of ["dati/progetto/.env", "dati/progetto/src/app.js", "dati/progetto/corvin_config.json"])
    vero(dentro.includes(atteso), `${atteso} in ${dentro}`);
  vero(dentro.some((v) => v.startsWith("esterni/") && v.endsWith("/negozio.json")), `outside folder in ${dentro}`);
  vero(!dentro.some((v) => v.includes("node_modules") || v.includes("/dist/")), `caches and build output left out: ${dentro}`);
  vero(!dentro.some((v) => v.endsWith("/x.txt")), "the locked nested folder is not sent");
});

caso("smart export: an outside folder in use that is missing is neither ticked nor sent", async (c) => {
  const base = await c.cartella();
  const progetto = await progetto_completo(base);
  const altrove = await c.cartella();
  const { pagina } = await apri_schermata(c, altrove, "intelligente");
  const inviati = [];
  pagina.on("request", (r) => {
    if (r.url().endsWith("/ponte/invoca") && JSON.parse(r.postData()).comando === "esporta") inviati.push(JSON.parse(r.postData()).argomenti);
  });
  await aggiungi_cartella(pagina, progetto);
  await pagina.getByRole("button", { name: "Analyse" }).click();
  const riga = pagina.locator(".esterno", { hasText: "in use right now" });
  await riga.waitFor();
  uguale([await riga.locator("input").isChecked(), await riga.locator("input").isDisabled()], [false, true]);
  await destinazione(pagina, altrove);
  await pagina.locator('input[type="password"]').nth(0).fill("segreto-8");
  await pagina.locator('input[type="password"]').nth(1).fill("segreto-8");
  await esporta(pagina);
  uguale(inviati.length, 1);
  uguale(inviati[0].esterni, [], "nothing outside is sent");
  uguale(Object.keys(inviati[0]).length, 15, "every key is sent, and the job's identity");
});

caso("smart export: a failed analysis shows its error under the analyse button", async (c) => {
  const base = await c.cartella();
  const { pagina } = await apri_schermata(c, base, "intelligente");
  await pagina.route("**/ponte/invoca", (r) =>
    JSON.parse(r.request().postData()).comando === "scansiona"
      ? r.fulfill({ status: 200, contentType: "application/json", body: '{"errore":"radice_illeggibile: /x/<b>prova</b>: negato"}' })
      : r.continue(),
  );
  await aggiungi_cartella(pagina, base);
  await pagina.getByRole("button", { name: "Analyse" }).click();
  const riga = pagina.locator("section").first().locator("p.allarme");
  await riga.waitFor();
  uguale(
    await riga.textContent(),
    "A folder to back up can't be read: check that it is there and that you can open it./x/<b>prova</b>",
    "shown as text, where the user is looking",
  );
  uguale(await riga.locator("b").count(), 0, "the path is text, not markup");
  vero(await riga.evaluate((r) => document.activeElement === r), "the error takes the focus");
  vero(await pagina.getByRole("button", { name: "Analyse" }).isEnabled(), "the analysis can be tried again");
});

caso("smart export: adding a folder hides the analysis, the switches come back as they were", async (c) => {
  const base = await c.cartella();
  const a = path.join(base, "a");
  const b = path.join(base, "b");
  await scrivi(path.join(a, "f.txt"), "a");
  await scrivi(path.join(b, "f.txt"), "b");
  const { pagina } = await apri_schermata(c, base, "intelligente");
  await aggiungi_cartella(pagina, a);
  await pagina.getByRole("button", { name: "Analyse" }).click();
  await pagina.locator(".cartella").waitFor();
  await pagina.locator(".flag", { hasText: "Secrets and user data" }).locator("input").uncheck();
  vero(await pagina.locator("p.allarme", { hasText: "Without secrets" }).isVisible(), "secrets warning");
  await aggiungi_cartella(pagina, b);
  uguale(await pagina.locator("h3").allTextContents(), ["Folders to back up"], "only the folders are left");
  await pagina.getByRole("button", { name: "Analyse" }).click();
  await pagina.locator(".cartella").nth(1).waitFor();
  uguale(await pagina.locator(".flag", { hasText: "Secrets and user data" }).locator("input").isChecked(), false);
  uguale(await testi(pagina.locator(".cartella .dettaglio")), ["Repository: not versioned", "Repository: not versioned"]);
});

caso("full export: no analysis, the archive comes out readable when no password is given", async (c) => {
  const base = await c.cartella();
  const progetto = await progetto_completo(base);
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const { pagina } = await apri_schermata(c, base, "completo");
  uguale(await pagina.locator("h2").textContent(), "ZN Full");
  await aggiungi_cartella(pagina, progetto);
  vero(await pagina.locator("p.allarme", { hasText: "IN THE CLEAR" }).isVisible(), "no-password warning");
  const suggerimento = await pagina.locator(".nota", { hasText: "It will be saved as:" }).textContent();
  vero(suggerimento.endsWith(".tar.gz"), suggerimento);
  const pulsante = pagina.locator("button.primario", { hasText: "Back up" });
  vero(await pulsante.isDisabled(), "no destination yet");
  await pagina.locator('input[type="password"]').nth(1).fill("x");
  vero(await pagina.locator("p.allarme", { hasText: "The two passwords don't match." }).isVisible(), "repetition alone");
  await pagina.locator('input[type="password"]').nth(1).fill("");
  await destinazione(pagina, archivi);
  vero(await pulsante.isEnabled(), "a destination is enough");
  const archivio = await esporta(pagina);
  vero(archivio.endsWith(".tar.gz"), archivio);
  const dentro = voci(ispeziona(archivio, "qualsiasi"));
  for (const atteso of ["dati/progetto/.env", "dati/progetto/src/app.js", "dati/progetto/dist/bundle.js"])
    vero(dentro.includes(atteso), `${atteso} in ${dentro}`);
  vero(!dentro.some((v) => v.includes("node_modules")), "build caches stay out unless asked for");
  vero(!dentro.some((v) => v.startsWith("esterni/")), "no outside folders");
});

caso("full export: the files left out for their names are named in the result, with their reason", async (c) => {
  const base = await c.cartella();
  const progetto = path.join(base, "progetto");
  await scrivi(path.join(progetto, "buono.txt"), "resta\n");
  // A name that is not valid Unicode, and one that holds a backslash, cannot
  // travel exactly: they are left out, and no later backup carries them.
  await writeFile(Buffer.concat([Buffer.from(path.join(progetto, "a")), Buffer.from([0xff]), Buffer.from(".txt")]), "x");
  await scrivi(path.join(progetto, "b\\c.txt"), "y");
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  for (const lingua of ["it", "en", "es"]) {
    for (const larghezza of [700, 1300]) {
      const { pagina } = await apri_schermata(c, base, "completo", { lingua, larghezza });
      await aggiungi_cartella(pagina, progetto);
      await risposte_dialogo(pagina, [archivi]);
      const crea = pagina.locator("section").last();
      await crea.locator(".riga button.secondario").click();
      await crea.locator("button.primario:enabled").click();
      await pagina.locator("h2.ok").waitFor({ timeout: 60000 });
      uguale(await pagina.locator(".non-archiviati").count(), 0, "nothing was left unread");
      const blocco = pagina.locator(".per-nome");
      uguale((await blocco.locator(".riga-fine code").allTextContents()).sort(), [
        "dati/progetto/a\ufffd.txt",
        "dati/progetto/b\\c.txt",
      ]);
      const motivi = await blocco.locator(".riga-fine span").allTextContents();
      vero(motivi.every((m) => m.length > 0 && !m.includes("_")), `the reasons in ${lingua}: ${motivi}`);
      if (lingua === "en") {
        vero((await blocco.locator("p.allarme").textContent()).startsWith("2 files or folders were left out of this archive for their names"), "the warning");
        vero(!(await blocco.locator("p.allarme").textContent()).includes("later backup made on this one"), "no promise of a later backup");
      }
      await pagina.screenshot({ path: path.join(SCHERMATE, `esporta-per-nome-${lingua}-${larghezza}.png`), fullPage: true });
    }
  }
});

caso("differential then incremental on a real base: each holds only what changed", async (c) => {
  const base = await c.cartella();
  const progetto = await progetto_completo(base);
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const { ponte, pagina } = await apri_schermata(c, base, "differenziale");
  const pieno = (
    await invoca(ponte, "esporta", {
      radici: [progetto], esterni: [], destinazione: archivi, password: "", nome: "base", modo: "completo",
      conCache: false, base: null, basePassword: null, includiSegreti: true, includiMedia: true,
      includiCopieSpecchio: true, includiMemoria: true, lingua: "en",
    })
  ).archivio;
  await scrivi(path.join(progetto, "src", "app.js"), "cambiato\n", 1_700_100_000);

  uguale(await pagina.locator("h2").textContent(), "ZN Differential");
  vero((await pagina.locator("h3", { hasText: "Which backup it builds on" }).count()) === 0, "no base section without a folder");
  await aggiungi_cartella(pagina, progetto);
  await pagina.locator("p.nota", { hasText: "Choose the FULL backup." }).waitFor();
  await destinazione(pagina, archivi);
  const pulsante = pagina.locator("button.primario", { hasText: "Back up" });
  vero(await pulsante.isDisabled(), "no base yet");
  await risposte_dialogo(pagina, [pieno]);
  await pagina.locator("section", { hasText: "Which backup it builds on" }).locator("button.secondario").click();
  await pagina.waitForFunction(() => window.__parvexProva.dialoghi.length === 3);
  uguale((await pagina.evaluate(() => window.__parvexProva.dialoghi[2].filtri)), [{ nome: "Parvex", estensioni: ["age", "gz"] }]);
  const diff = await esporta(pagina);
  const vista = ispeziona(diff, "");
  uguale([vista.file_totali, vista.per_ramo], [1, [["dati", 1]]], "the differential carries one file");
  uguale(vista.manifesto.catena.progressivo, 1);
  vero(voci(vista).includes("dati/progetto/.env"), "its index still names every file");
  uguale(await estratti(diff, "", await c.cartella()), ["progetto/src/app.js"], "the differential's file");

  // The incremental, on its own screen, against the differential.
  await pagina.locator("main button.secondario", { hasText: "Back" }).click();
  await scrivi(path.join(progetto, ".env"), "API_KEY=un-altro\n", 1_700_200_000);
  await pagina.locator(".altri > summary").click();
  await pagina.locator(".altri-elenco .altro").nth(2).click();
  uguale(await pagina.locator("h2").textContent(), "ZN Incremental");
  await aggiungi_cartella(pagina, progetto);
  await pagina.locator("p.nota", { hasText: "Choose the LAST backup" }).waitFor();
  await risposte_dialogo(pagina, [diff]);
  await pagina.locator("section", { hasText: "Which backup it builds on" }).locator("button.secondario").click();
  await pagina.waitForFunction((v) => [...document.querySelectorAll("input[readonly]")].some((i) => i.value === v), diff);
  await destinazione(pagina, archivi);
  await pagina.locator('input[type="password"]').nth(1).fill("ancora-8");
  await pagina.locator('input[type="password"]').nth(2).fill("ancora-8");
  const inc = await esporta(pagina);
  vero(inc.endsWith(".age"), inc);
  const vista_inc = ispeziona(inc, "ancora-8");
  uguale(vista_inc.file_totali, 1, "the incremental carries one file");
  uguale(await estratti(inc, "ancora-8", await c.cartella()), ["progetto/.env"], "the incremental's file");
  uguale([vista_inc.manifesto.catena.tipo, vista_inc.manifesto.catena.progressivo], ["incrementale", 2]);
});

caso("differential on a base that is not a full archive: the back end's refusal is shown", async (c) => {
  const base = await c.cartella();
  const progetto = await progetto_completo(base);
  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const { ponte, pagina } = await apri_schermata(c, base, "differenziale");
  const comuni = {
    radici: [progetto], esterni: [], destinazione: archivi, password: "", nome: "", conCache: false,
    includiSegreti: true, includiMedia: true, includiCopieSpecchio: true, includiMemoria: true, lingua: "en",
  };
  const pieno = (await invoca(ponte, "esporta", { ...comuni, modo: "completo", base: null, basePassword: null })).archivio;
  const diff = (await invoca(ponte, "esporta", { ...comuni, modo: "differenziale", base: pieno, basePassword: "" })).archivio;
  await aggiungi_cartella(pagina, progetto);
  await risposte_dialogo(pagina, [diff]);
  await pagina.locator("section", { hasText: "Which backup it builds on" }).locator("button.secondario").click();
  await destinazione(pagina, archivi);
  await pagina.locator("button.primario", { hasText: "Back up" }).click();
  const messaggio =
    "A differential backup builds on a FULL backup: the one chosen is itself a differential or incremental one.";
  const riga = pagina.locator("section", { hasText: "Create the backup" }).locator("p.allarme", { hasText: messaggio });
  await riga.waitFor();
  uguale(await riga.textContent(), messaggio);
});

caso("analysis card of a folder outside git: nothing is in git, and a relative link inside is inside", async (c) => {
  const base = await c.cartella();
  const cartella = await albero(path.join(base, "sciolto"), {
    "condivisa/x.txt": "x".repeat(5000),
    "app/leggimi.txt": "ciao\n",
    ".env": "SEGRETO=1\n",
  });
  await scrivi(path.join(base, "fuori.txt"), "fuori\n");
  // the shape of node_modules/.bin entries and of `ln -s ../condivisa/x.txt app/dentro`
  await symlink("../condivisa/x.txt", path.join(cartella, "app", "dentro"));
  await symlink("../../fuori.txt", path.join(cartella, "app", "fuori"));
  const { pagina } = await apri_schermata(c, base, "intelligente");
  await aggiungi_cartella(pagina, cartella);
  await pagina.getByRole("button", { name: "Analyse" }).click();
  const scheda = pagina.locator(".cartella");
  await scheda.waitFor();
  uguale(await scheda.locator(".dettaglio").textContent(), "Repository: not versioned");
  uguale(await scheda.locator(".targa", { hasText: "Already in git" }).count(), 0, "git holds nothing here");
  const avvisi = await testi(scheda.locator("p.allarme"));
  vero(avvisi.some((a) => a.startsWith("This folder isn't a git repository")), avvisi.join(" | "));
  uguale(
    avvisi.filter((a) => a.includes("points outside")),
    ["The link “app\\fuori” points outside the backed-up folders (../../fuori.txt): on the other machine it will stay broken until you bring that destination too."],
    "only the link that leaves the folder",
  );
});

caso("screenshots: the export screen in Italian, analysed, below and above the breakpoint", async (c) => {
  const base = await c.cartella();
  const progetto = await progetto_completo(base);
  await mkdir(SCHERMATE, { recursive: true });
  for (const larghezza of [900, 1300]) {
    const { pagina } = await apri_schermata(c, base, "intelligente", { lingua: "it", larghezza, altezza: 900 });
    await aggiungi_cartella(pagina, progetto);
    await pagina.getByRole("button", { name: "Analizza" }).click();
    await pagina.locator(".cartella").waitFor();
    await pagina.locator(".esterno details").first().evaluate((d) => (d.open = true));
    await pagina.locator('input[type="password"]').nth(0).fill("corta");
    await pagina.screenshot({ path: path.join(SCHERMATE, `esporta-intelligente-it-${larghezza}.png`), fullPage: true });
  }
  const { pagina } = await apri_schermata(c, base, "differenziale", { lingua: "it", larghezza: 900, altezza: 900 });
  await aggiungi_cartella(pagina, progetto);
  await pagina.locator(".flag input").check();
  await pagina.screenshot({ path: path.join(SCHERMATE, "esporta-differenziale-it-900.png"), fullPage: true });

  const archivi = path.join(base, "archivi");
  await mkdir(archivi);
  const pieno = await apri_schermata(c, base, "completo", { lingua: "it", larghezza: 1300, altezza: 760 });
  await aggiungi_cartella(pieno.pagina, progetto);
  await risposte_dialogo(pieno.pagina, [archivi]);
  await pieno.pagina.locator("section", { hasText: "Crea il backup" }).locator(".riga button.secondario").click();
  await pieno.pagina.locator("button.primario", { hasText: "Fai il backup" }).click();
  await pieno.pagina.locator("h2.ok").waitFor({ timeout: 60000 });
  await pieno.pagina.screenshot({ path: path.join(SCHERMATE, "esporta-fatto-it-1300.png"), fullPage: true });
});
