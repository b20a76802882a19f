// The first-run wizard on the real back end, into a private home: portable
// use, and the installation with its settings file, its program copy and its
// desktop entry; both end with the window at its normal size.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { caso, operazioni_finestra, uguale, vero } from "../arnese.mjs";

/** The stand-in for the user's registry: the settings file in the roaming folder. */
function impostazioni(ponte) {
  const file = path.join(ponte.casa, "AppData", "Roaming", "Parvex ZN", "registro.json");
  return JSON.parse(readFileSync(file, "utf8")).chiavi;
}

const CHIAVE = "HKEY_CURRENT_USER\\Software\\ParvexZN";

async function dimensioni(pagina) {
  return (await operazioni_finestra(pagina))
    .filter((o) => o.operazione === "imposta_dimensione")
    .map((o) => `${o.larghezza}x${o.altezza}`);
}

caso("wizard: the language changes at once, then portable use is stored and the home screen follows", async (c) => {
  const ponte = await c.ponte();
  const pagina = await c.pagina(ponte, { lingua: "en-US" });
  await pagina.waitForSelector("main.procedura h2:text('Welcome to Parvex ZN')");
  uguale(await pagina.locator(".lingue.grandi .lingua.attiva").textContent(), "EN");
  await pagina.getByRole("button", { name: "IT", exact: true }).click();
  await pagina.waitForSelector("h2:text('Benvenuto in Parvex ZN')");
  await pagina.getByRole("button", { name: "Vai avanti" }).click();
  await pagina.getByRole("button", { name: /Usalo così com'è/ }).click();
  await pagina.waitForSelector(".modo.evidenza");
  await pagina.waitForFunction(() => window.__parvexProva.operazioni.filter((o) => o.operazione === "centra").length >= 2);
  uguale(await dimensioni(pagina), ["460x545", "1000x760"]);
  const k = impostazioni(ponte)[CHIAVE];
  uguale([k.Lingua, k.Installato, k.Scelto], ["it", "no", "si"]);
  vero((await pagina.locator(".comandi-testata").count()) === 1, "the full header is back");
});

caso("wizard: install with the association, the program copy and the desktop entry, then open", async (c) => {
  const ponte = await c.ponte();
  const pagina = await c.pagina(ponte, { lingua: "en-US" });
  await pagina.getByRole("button", { name: "Continue" }).click();
  await pagina.getByRole("button", { name: /Install it on this PC/ }).click();
  const cartella = path.join(ponte.casa, "AppData", "Local", "Programs", "Parvex ZN");
  uguale(await pagina.locator("ul.passi li").first().textContent(), `The program is copied into ${cartella}`);
  const installa = pagina.getByRole("button", { name: "Install", exact: true });
  vero(await installa.isDisabled(), "consent first");
  vero(await pagina.getByLabel(/Open .age archives with Parvex/).isChecked(), "association on by default");
  // back and forth keeps the boxes
  await pagina.getByText("Go ahead").click();
  await pagina.getByRole("button", { name: "Back" }).click();
  await pagina.getByRole("button", { name: /Install it on this PC/ }).click();
  vero(await pagina.getByLabel("Go ahead").isChecked(), "consent kept");
  // The install command is held until the test has seen the page waiting for it.
  let lascia;
  const tenuta = new Promise((ok) => (lascia = ok));
  await pagina.route("**/ponte/invoca", async (rotta) => {
    if (rotta.request().postDataJSON()?.comando === "installa_qui") await tenuta;
    return rotta.fallback();
  });
  await installa.click();
  await pagina.waitForSelector("h2:text('Installing…')");
  lascia();
  await pagina.waitForSelector("h2.ok:text('✓ Installed')");
  uguale(await pagina.locator("main.procedura p.percorso").textContent(), cartella);
  vero(existsSync(path.join(cartella, "parvex.exe")), "the program was copied");
  const voce = path.join(ponte.casa, "AppData", "Local", "applications", "Parvex ZN.desktop");
  vero(existsSync(voce) && readFileSync(voce, "utf8").includes(path.join(cartella, "parvex.exe")), "desktop entry");
  const chiavi = impostazioni(ponte);
  uguale([chiavi[CHIAVE].Installato, chiavi[CHIAVE].Scelto, chiavi[CHIAVE].Lingua], ["si", "si", "en"]);
  const comando = chiavi["HKEY_CURRENT_USER\\Software\\Classes\\ParvexZN.Archivio\\shell\\open\\command"];
  vero(comando && comando[""].includes(path.join(cartella, "parvex.exe")), "association for the installed copy");
  await pagina.getByRole("button", { name: "Open Parvex" }).click();
  await pagina.waitForSelector(".modo.evidenza");
  uguale(await dimensioni(pagina), ["460x545", "1000x760"]);
});
