// The home screen and the header's buttons.
import { caso, invoca, uguale } from "../arnese.mjs";

async function home(c, lingua = "en") {
  const ponte = await c.ponte();
  await invoca(ponte, "scegli_portable", { lingua });
  const pagina = await c.pagina(ponte);
  await pagina.waitForSelector(".modo.evidenza");
  return pagina;
}

caso("home: the two modes, the closed fold-out, the three archive actions", async (c) => {
  const pagina = await home(c);
  uguale(await pagina.locator(".modi .modo-nome").allTextContents(), ["ZN Smart AI", "ZN Mirror"]);
  uguale(await pagina.locator("details.altri").getAttribute("open"), null, "starts closed");
  await pagina.click(".altri summary");
  uguale(await pagina.locator(".altri-elenco .altro.pronto").allTextContents(), ["ZN Full", "ZN Differential", "ZN Incremental"]);
  uguale(await pagina.locator(".azioni-archivio .secondario").allTextContents(), [
    "Open a backup",
    "Restore a backup",
    "Set up on a new PC",
  ]);
  // only the settings button on the home screen
  uguale(await pagina.locator(".comandi-testata .ingranaggio").count(), 1);
  uguale(await pagina.locator(".comandi-testata .ingranaggio").getAttribute("aria-label"), "Settings");
});

caso("home: each button opens its screen, the back button returns, the fold-out is closed again", async (c) => {
  const pagina = await home(c);
  for (const [apri, titolo] of [
    [".modo.evidenza", "ZN Smart AI"],
    [".modi .modo:not(.evidenza)", "ZN Mirror"],
    ["text=Open a backup", "Open a backup"],
    ["text=Restore a backup", "Restore a backup"],
    ["text=Set up on a new PC", "Set up on a new PC"],
    ["text=ZN Differential", "ZN Differential"],
  ]) {
    if (apri === "text=ZN Differential") await pagina.click(".altri summary");
    await pagina.click(apri);
    await pagina.waitForSelector(".modo.evidenza", { state: "detached" });
    uguale(await pagina.locator("main h2").first().textContent(), titolo, apri);
    uguale(await pagina.locator(".comandi-testata .ingranaggio").count(), 2, "back and settings");
    await pagina.click('.comandi-testata [aria-label="Back"]');
    await pagina.waitForSelector(".modo.evidenza");
    uguale(await pagina.locator("details.altri").getAttribute("open"), null, "closed on every return");
  }
});

caso("header: settings opens the settings screen; pressed there it changes nothing", async (c) => {
  const pagina = await home(c, "it");
  await pagina.click('[aria-label="Impostazioni"]');
  await pagina.waitForSelector(".modo.evidenza", { state: "detached" });
  uguale(await pagina.locator("main h2").textContent(), "Impostazioni");
  await pagina.click('[aria-label="Impostazioni"]');
  uguale(await pagina.locator("main h2").textContent(), "Impostazioni");
  uguale(await pagina.locator('[aria-label="Indietro"]').count(), 1);
});
