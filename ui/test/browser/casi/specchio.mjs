// The mirror screen on real folders: preview, run, deletions, stop and
// resume, and an encrypted mirror.
import { mkdir, readdir, readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import path from "node:path";
import { caso, risposte_dialogo, SCHERMATE, uguale, vero } from "../arnese.mjs";
import { aggiungi_cartella, albero, apri_schermata, scrivi } from "../progetti.mjs";

async function scegli_destinazione(pagina, cartella) {
  await risposte_dialogo(pagina, [cartella]);
  await pagina.locator(".riga button.secondario").click();
  await pagina.waitForFunction((v) => document.querySelector(".riga input").value === v, cartella);
}

const anteprima = (p) => p.locator("button.primario").first();
const esegui = (p) => p.locator("section button.primario");

/** The arguments of every call of `comando` the page sends. */
function registra(pagina, comando) {
  const inviati = [];
  pagina.on("request", (r) => {
    if (!r.url().endsWith("/ponte/invoca")) return;
    const corpo = JSON.parse(r.postData());
    if (corpo.comando === comando) inviati.push(corpo.argomenti);
  });
  return inviati;
}

async function file_sotto(cartella) {
  const voci = await readdir(cartella, { recursive: true, withFileTypes: true });
  return voci.filter((v) => v.isFile()).map((v) => path.relative(cartella, path.join(v.parentPath, v.name))).sort();
}

caso("mirror: preview lists the first 200 deletions, the run copies and deletes", async (c) => {
  const base = await c.cartella();
  const sorgente = await albero(path.join(base, "lavoro"), { "a.txt": "a", "sub/b.txt": "bb", "sub/c.txt": "ccc" });
  const copia = path.join(base, "copia");
  const vecchi = {};
  for (let i = 0; i < 201; i++) vecchi[`vecchio/${String(i).padStart(3, "0")}.txt`] = "x";
  await albero(path.join(copia, "lavoro"), vecchi);
  const { pagina } = await apri_schermata(c, base, "specchio");

  uguale(await pagina.locator("h2").textContent(), "ZN Mirror");
  vero(await anteprima(pagina).isDisabled(), "nothing chosen yet");
  await aggiungi_cartella(pagina, sorgente);
  await aggiungi_cartella(pagina, sorgente);
  uguale(await pagina.locator(".elenco li").count(), 1, "listed once");
  vero(await anteprima(pagina).isDisabled(), "no destination yet");
  await scegli_destinazione(pagina, copia);
  await anteprima(pagina).click();

  const sezione = pagina.locator("section", { hasText: "What would happen" });
  await sezione.waitFor();
  uguale(await sezione.locator(".dettaglio span").allTextContents(), ["3 new", "0 updated", "0 unchanged", "6 B"]);
  const titolo = sezione.locator("h4");
  uguale([await titolo.textContent(), await titolo.getAttribute("class")], ["Would disappear from the copy: 201", "allarme"]);
  uguale(await sezione.locator(".log-voci .log-voce.errore .log-messaggio").count(), 200);
  uguale(
    await sezione.locator(".log-messaggio").first().textContent(),
    path.join(copia, "lavoro") + "/vecchio/000.txt",
  );
  uguale(await sezione.locator("p.nota").textContent(), "…and 1 more.");

  // Deletion off keeps the preview and its count, without the lines.
  await pagina.locator(".flag", { hasText: "Remove from the copy" }).locator("input").uncheck();
  uguale(await titolo.textContent(), "Would disappear from the copy: 201");
  uguale(await sezione.locator("p.nota").textContent(), "Deletion is off, so these stay where they are.");
  uguale(await sezione.locator(".log-voce").count(), 0);
  await pagina.locator(".flag", { hasText: "Remove from the copy" }).locator("input").check();

  await esegui(pagina).click();
  await pagina.locator("h2.ok").waitFor();
  uguale(await pagina.locator("h2.ok").textContent(), "✓ Mirror updated");
  uguale(await pagina.locator("p.grande").textContent(), "3 copied, 201 deleted");
  uguale(await pagina.locator("main p.percorso").allTextContents(), [path.join(copia, "lavoro")]);
  uguale(await file_sotto(copia), ["lavoro/a.txt", "lavoro/sub/b.txt", "lavoro/sub/c.txt"]);
  vero((await pagina.getByRole("button", { name: "Resume" }).count()) === 0, "no resume after a whole run");

  // Changing the roots drops the preview; removing the last one disables the preview.
  await pagina.locator("main button.secondario", { hasText: "Back" }).click();
  await pagina.locator(".modi .modo").nth(1).click();
  await aggiungi_cartella(pagina, sorgente);
  await scegli_destinazione(pagina, copia);
  await anteprima(pagina).click();
  await sezione.waitFor();
  uguale(await sezione.locator(".dettaglio span").allTextContents(), ["0 new", "0 updated", "3 unchanged", "0 B"]);
  uguale(await sezione.locator("p.nota").textContent(), "Nothing would be deleted.");
  await pagina.locator(".elenco .mini").click();
  vero((await sezione.count()) === 0, "the preview is dropped");
  vero(await anteprima(pagina).isDisabled(), "no roots left");
});

caso("mirror: a run stopped on a large tree shows what it did, and resume finishes it with the same arguments", async (c) => {
  const base = await c.cartella();
  const grande = path.join(base, "grande");
  for (let d = 0; d < 100; d++) {
    await mkdir(path.join(grande, `d${d}`), { recursive: true });
    await Promise.all(
      Array.from({ length: 200 }, (_, i) => scrivi(path.join(grande, `d${d}`, `f${i}.txt`), `${d}-${i}`)),
    );
  }
  const copia = path.join(base, "copia");
  const { pagina } = await apri_schermata(c, base, "specchio");
  const inviati = registra(pagina, "specchio_esegui");
  await aggiungi_cartella(pagina, grande);
  await scegli_destinazione(pagina, copia);
  await anteprima(pagina).click();
  await pagina.locator("section", { hasText: "What would happen" }).waitFor({ timeout: 60000 });

  // Stop once files are being copied: the first record of the copy phase comes
  // before the roots are listed again, with nothing copied yet.
  await pagina.evaluate(() => (window.__parvexProva.eventi.length = 0));
  await esegui(pagina).click();
  await pagina.waitForFunction(() =>
    window.__parvexProva.eventi.some(
      (e) => e.nome === "export-avanzamento" && e.payload.fase === "archiviazione" && e.payload.file > 0,
    ),
  );
  await pagina.getByRole("button", { name: "Stop" }).click();
  const titolo = pagina.locator("h2.titolo-attenzione");
  await titolo.waitFor({ timeout: 60000 });
  vero((await titolo.textContent()).length > 0, "the stopped heading");
  const copiati_prima = Number((await pagina.locator("p.grande").textContent()).split(" ")[0]);
  vero(copiati_prima > 0 && copiati_prima < 20000, `stopped part way: ${copiati_prima}`);
  vero(await pagina.locator("p.nota").isVisible(), "what a stopped run means");
  await mkdir(SCHERMATE, { recursive: true });
  await pagina.screenshot({ path: path.join(SCHERMATE, "specchio-fermato-en-1000.png"), fullPage: true });

  await pagina.getByRole("button", { name: "Resume" }).click();
  await pagina.locator("h2.ok").waitFor({ timeout: 120000 });
  const copiati_dopo = Number((await pagina.locator("p.grande").textContent()).split(" ")[0]);
  uguale(copiati_prima + copiati_dopo, 20000, "every file copied once");
  uguale((await file_sotto(path.join(copia, "grande"))).length, 20000);
  uguale(inviati.length, 2);
  // The same arguments, as a job of its own.
  const { lavoro: primo, ...argomenti } = inviati[0];
  const { lavoro: secondo, ...ripresi } = inviati[1];
  uguale(ripresi, argomenti, "resume sends the same arguments");
  uguale(argomenti, { radici: [grande], destinazione: copia, conCache: false, elimina: true, password: "" });
  vero(typeof primo === "string" && typeof secondo === "string" && primo !== secondo, "each run is a job of its own");
});

caso("mirror: encrypted copies end in .age; switching encryption off forgets the password", async (c) => {
  const base = await c.cartella();
  const sorgente = await albero(path.join(base, "segreti"), { ".env": "API_KEY=x\n", "src/a.js": "a" });
  const copia = path.join(base, "copia");
  const { pagina } = await apri_schermata(c, base, "specchio");
  const inviati = registra(pagina, "specchio_esegui");
  const anteprime = registra(pagina, "specchio_anteprima");
  await aggiungi_cartella(pagina, sorgente);
  await scegli_destinazione(pagina, copia);
  const cifra = pagina.locator(".flag", { hasText: "Encrypt this copy" }).locator("input");
  const [pw, ripeti] = [pagina.locator('input[type="password"]').nth(0), pagina.locator('input[type="password"]').nth(1)];

  await cifra.check();
  await pw.fill("1234567");
  await ripeti.fill("1234567");
  vero(await pagina.locator("p.allarme", { hasText: "Use at least 8 characters." }).isVisible(), "short");
  vero(await anteprima(pagina).isDisabled(), "7 characters");
  await ripeti.fill("12345678");
  vero(await pagina.locator("p.allarme", { hasText: "The two passwords don't match." }).isVisible(), "mismatch");
  await pw.fill("12345678");
  vero(await anteprima(pagina).isEnabled(), "8 matching characters");

  // Off and on again: the fields come back empty.
  await cifra.uncheck();
  uguale(await pagina.locator('input[type="password"]').count(), 0, "no password fields");
  await cifra.check();
  uguale([await pw.inputValue(), await ripeti.inputValue()], ["", ""], "nothing of the password survives");
  await pw.fill("cifrato-8");
  await ripeti.fill("cifrato-8");
  await anteprima(pagina).click();
  await pagina.locator("section", { hasText: "What would happen" }).waitFor();
  // A password no longer within the rules keeps the preview but disables the run.
  await ripeti.fill("cifrato-");
  vero(await esegui(pagina).isDisabled(), "run off while the passwords differ");
  await ripeti.fill("cifrato-8");
  await esegui(pagina).click();
  await pagina.locator("h2.ok").waitFor();
  uguale(await file_sotto(copia), ["segreti/.env.age", "segreti/src/a.js.age"]);
  vero((await readFile(path.join(copia, "segreti", ".env.age"), "latin1")).startsWith("age-encryption.org/v1"), "an age file");
  uguale(inviati[0].password, "cifrato-8");
  uguale(anteprime.at(-1).cifra, true);

  // A plain run after switching off sends the empty text.
  await pagina.locator("main button.secondario", { hasText: "Back" }).click();
  await pagina.locator(".modi .modo").nth(1).click();
  await aggiungi_cartella(pagina, sorgente);
  await scegli_destinazione(pagina, path.join(base, "chiara"));
  await cifra.check();
  await pw.fill("cifrato-8");
  await ripeti.fill("cifrato-8");
  await cifra.uncheck();
  await anteprima(pagina).click();
  await esegui(pagina).click();
  await pagina.locator("h2.ok").waitFor();
  uguale(inviati[1].password, "", "plain run");
  vero(existsSync(path.join(base, "chiara", "segreti", ".env")), "plain copy");
});

caso("screenshots: the mirror screen in Spanish, below and above the breakpoint", async (c) => {
  const base = await c.cartella();
  const sorgente = await albero(path.join(base, "proyecto"), { "a.txt": "a", "b/c.txt": "c" });
  await mkdir(SCHERMATE, { recursive: true });
  for (const larghezza of [900, 1300]) {
    const copia = path.join(base, `copia-${larghezza}`);
    await albero(path.join(copia, "proyecto"), { "viejo.txt": "v" });
    const { pagina } = await apri_schermata(c, base, "specchio", { lingua: "es", larghezza, altezza: 900 });
    await aggiungi_cartella(pagina, sorgente);
    await scegli_destinazione(pagina, copia);
    await pagina.locator(".flag", { hasText: "Cifrar esta copia" }).locator("input").check();
    await pagina.locator('input[type="password"]').nth(0).fill("contraseña");
    await pagina.locator('input[type="password"]').nth(1).fill("contraseña");
    await anteprima(pagina).click();
    await pagina.locator("section .dettaglio").waitFor();
    await pagina.screenshot({ path: path.join(SCHERMATE, `specchio-es-${larghezza}.png`), fullPage: true });
    await esegui(pagina).click();
    await pagina.locator("h2.ok").waitFor();
    await pagina.screenshot({ path: path.join(SCHERMATE, `specchio-fatto-es-${larghezza}.png`), fullPage: true });
  }
});

caso("mirror: a folder of the copy that cannot be made is one failure, and the run is not shown as done", async (c) => {
  const base = await c.cartella();
  const sorgente = await albero(path.join(base, "lavoro"), {
    "a.txt": "a",
    "sub/b.txt": "bb",
    "sub/c.txt": "ccc",
    "sub/dentro/d.txt": "dddd",
  });
  // A file stands where the copy's folder "sub" must go.
  const copia = path.join(base, "copia");
  await albero(path.join(copia, "lavoro"), { sub: "un file" });
  const { pagina } = await apri_schermata(c, base, "specchio");
  await aggiungi_cartella(pagina, sorgente);
  await scegli_destinazione(pagina, copia);
  await pagina.locator(".flag", { hasText: "Remove from the copy" }).locator("input").uncheck();
  await anteprima(pagina).click();
  await pagina.locator("section", { hasText: "What would happen" }).waitFor();
  await esegui(pagina).click();
  const titolo = pagina.locator("main h2");
  await titolo.filter({ hasText: "did not finish" }).waitFor();
  uguale(await titolo.textContent(), "The mirror did not finish. Could not be handled: 1");
  uguale(await pagina.locator("h2.ok").count(), 0, "no tick");
  vero(!(await pagina.locator("main").textContent()).includes("✓"), "no tick anywhere");
  uguale(await pagina.locator("p.grande").textContent(), "1 copied");
  // the reason is the system's wording, not a code of the back end: the path alone
  uguale(await pagina.locator(".blocco .origine").allTextContents(), [path.join(copia, "lavoro", "sub")]);
  uguale(await file_sotto(copia), ["lavoro/a.txt", "lavoro/sub"]);

  for (const lingua of ["it", "en", "es"]) {
    for (const larghezza of [700, 1000]) {
      const altra = path.join(base, `copia-${lingua}-${larghezza}`);
      await albero(path.join(altra, "lavoro"), { sub: "un file" });
      const vista = (await apri_schermata(c, base, "specchio", { lingua, larghezza })).pagina;
      await aggiungi_cartella(vista, sorgente);
      await scegli_destinazione(vista, altra);
      // With deletions on, the run would clear its own copy of another kind.
      const elimina = { it: "Togli dalla copia", en: "Remove from the copy", es: "Quitar de la copia" }[lingua];
      await vista.locator(".flag", { hasText: elimina }).locator("input").uncheck();
      await anteprima(vista).click();
      await vista.locator("section .dettaglio").waitFor();
      await esegui(vista).click();
      await vista.locator("main h2.titolo-attenzione").waitFor();
      await vista.screenshot({ path: path.join(SCHERMATE, `specchio-incompleto-${lingua}-${larghezza}.png`), fullPage: true });
    }
  }
});
