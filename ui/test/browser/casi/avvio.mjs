// Start-up: the start-up state, the language, the window's size and showing.
import { caso, invoca, operazioni_finestra, uguale, vero } from "../arnese.mjs";

/** The window operations once the window has been shown. */
async function fino_a_mostra(pagina) {
  await pagina.waitForFunction(() => window.__parvexProva.operazioni.some((o) => o.operazione === "mostra"));
  return (await operazioni_finestra(pagina)).map((o) => o.operazione === "imposta_dimensione" ? `${o.operazione} ${o.larghezza}x${o.altezza}` : o.operazione);
}

caso("first run: compact wizard, window 460x545, centred, then shown", async (c) => {
  const ponte = await c.ponte();
  const pagina = await c.pagina(ponte, { lingua: "en-US" });
  uguale(await fino_a_mostra(pagina), ["imposta_dimensione 460x545", "centra", "mostra"], "operazioni");
  await pagina.waitForSelector(".app.procedura-attiva");
  vero((await pagina.locator(".comandi-testata").count()) === 0, "the compact header has no buttons");
  uguale(await pagina.locator(".marchio h1").textContent(), "Parvex ZN");
});

caso("later run: stored language wins over the system's, window only centred", async (c) => {
  const ponte = await c.ponte();
  await invoca(ponte, "scegli_portable", { lingua: "es" });
  const pagina = await c.pagina(ponte, { lingua: "it-IT" });
  uguale(await fino_a_mostra(pagina), ["centra", "mostra"], "operazioni");
  await pagina.waitForSelector(".modo.evidenza");
  uguale(await pagina.locator(".modo.evidenza .modo-nome").textContent(), "ZN Inteligente IA");
  uguale(await pagina.locator(".marchio p").textContent(), "Copia de seguridad de workflows que entiende qué hace falta de verdad");
});

for (const [etichetta, nome_modo] of [
  ["es-ES", "ZN Inteligente IA"],
  ["it-IT", "ZN Intelligente AI"],
  ["pt-BR", "ZN Smart AI"],
]) {
  caso(`a stored language that is not one of the three leaves the system's (${etichetta})`, async (c) => {
    const ponte = await c.ponte();
    await invoca(ponte, "scegli_portable", { lingua: "de" });
    const pagina = await c.pagina(ponte, { lingua: etichetta });
    await pagina.waitForSelector(".modo.evidenza");
    uguale(await pagina.locator(".modo.evidenza .modo-nome").textContent(), nome_modo);
  });
}
