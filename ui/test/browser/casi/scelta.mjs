// The archive chooser: shown for an archive given at start, the window made
// small while it shows and given back its size when it goes.
import { caso, invoca, operazioni_finestra, uguale, vero } from "../arnese.mjs";

const ARCHIVIO = "C:\\Users\\anna\\archivi\\lavoro_2026-03-14_18-30.age";

function in_breve(operazioni) {
  return operazioni.map((o) =>
    o.operazione === "imposta_dimensione" ? `imposta ${o.larghezza}x${o.altezza}` : o.operazione,
  );
}

async function avvio_normale(c, opzioni) {
  const ponte = await c.ponte();
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte, { larghezza: 1000, altezza: 760, ...opzioni });
  await pagina.waitForSelector("main.procedura");
  await pagina.waitForFunction(() => window.__parvexProva.operazioni.filter((o) => o.operazione === "centra").length >= 2);
  return pagina;
}

for (const archivio of [ARCHIVIO, ARCHIVIO.replaceAll("\\", "/"), "/home/anna/archivi/lavoro_2026-03-14_18-30.age"]) {
  caso(`chooser for ${archivio}: compact header, file name, three choices`, async (c) => {
    const pagina = await avvio_normale(c, { archivio });
    vero(await pagina.locator(".app.procedura-attiva").isVisible(), "compact page");
    uguale(await pagina.locator(".comandi-testata").count(), 0, "header buttons");
    uguale(await pagina.locator(".modi").count(), 1, "only the chooser's cards");
    uguale(await pagina.locator("main.procedura .percorso.forte").textContent(), "lavoro_2026-03-14_18-30.age");
    uguale(await pagina.locator(".modi.colonna .modo-nome").allTextContents(), [
      "Open a backup",
      "Restore a backup",
      "Set up on a new PC",
    ]);
  });
}

caso("chooser: the window goes to 470x640 and back to the size it had", async (c) => {
  const pagina = await avvio_normale(c, { archivio: ARCHIVIO, larghezza: 1200, altezza: 700 });
  uguale(in_breve(await operazioni_finestra(pagina)).filter((o) => o !== "mostra"), [
    "centra",
    "dimensione_interna",
    "imposta 470x640",
    "centra",
  ]);
  await pagina.getByText("Restore a backup").click();
  await pagina.waitForSelector(".app:not(.procedura-attiva)");
  await pagina.waitForFunction(() => window.__parvexProva.operazioni.filter((o) => o.operazione === "centra").length >= 3);
  const dopo = in_breve(await operazioni_finestra(pagina)).filter((o) => o !== "mostra").slice(4);
  uguale(dopo, ["imposta 1200x700", "centra"], "restored to the inner size read on entry");
  // the back button is there again, and leads home
  await pagina.locator(".comandi-testata .ingranaggio").first().click();
  await pagina.waitForSelector(".modo.evidenza");
});

caso("chooser: a size that cannot be read leaves the window alone, then 1000x760 when declined", async (c) => {
  const ponte = await c.ponte();
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte, { archivio: ARCHIVIO, larghezza: 1200, prova: { guasti: ["dimensione_interna"] } });
  await pagina.waitForSelector("main.procedura");
  await pagina.waitForFunction(() => window.__parvexProva.operazioni.some((o) => o.operazione === "dimensione_interna"));
  await pagina.getByText("Not now, just open Parvex").click();
  await pagina.waitForSelector(".modo.evidenza");
  await pagina.waitForFunction(() => window.__parvexProva.operazioni.filter((o) => o.operazione === "centra").length >= 2);
  uguale(in_breve(await operazioni_finestra(pagina)).filter((o) => o !== "mostra"), [
    "centra",
    "dimensione_interna",
    "imposta 1000x760",
    "centra",
  ]);
});

caso("first run with an archive: the wizard comes first", async (c) => {
  const ponte = await c.ponte();
  const pagina = await c.pagina(ponte, { archivio: ARCHIVIO });
  await pagina.waitForFunction(() => window.__parvexProva.operazioni.some((o) => o.operazione === "mostra"));
  await pagina.waitForSelector(".app.procedura-attiva");
  uguale(await pagina.locator(".percorso.forte").count(), 0, "no chooser during the wizard");
  uguale(in_breve(await operazioni_finestra(pagina)), ["imposta 460x545", "centra", "mostra"]);
});

caso("chooser: a file name with markup in it is shown as text", async (c) => {
  const nome = '<img src=x onerror="window.__eseguito=1">&amp;.age';
  const pagina = await avvio_normale(c, { archivio: `D:\\archivi\\${nome}` });
  uguale(await pagina.locator("main.procedura .percorso.forte").textContent(), nome);
  uguale(await pagina.locator("main.procedura img").count(), 0, "no element made from the name");
  uguale(await pagina.evaluate(() => window.__eseguito ?? null), null, "nothing run");
});

for (const [codice, etichetta] of [["en", "en-US"], ["it", "it-IT"], ["es", "es-ES"]]) {
  caso(`chooser (${codice}): at 470 x 640 its last button is inside the window, with a name on two lines`, async (c) => {
    const ponte = await c.ponte();
    await invoca(ponte, "scegli_portable", { lingua: codice });
    const pagina = await c.pagina(ponte, {
      lingua: etichetta,
      larghezza: 470,
      altezza: 640,
      archivio: "C:\\Users\\anna\\archivi\\progetto-cliente-importante-con-un-nome-lungo_2026-03-14_18-30.age",
    });
    await pagina.waitForSelector("main.procedura");
    await pagina.evaluate(() => document.fonts.ready);
    const m = await pagina.evaluate(() => {
      const nome = document.querySelector("main.procedura .percorso.forte");
      const ultimo = [...document.querySelectorAll("main.procedura button")].pop();
      return {
        righe: Math.round(nome.getBoundingClientRect().height / parseFloat(getComputedStyle(nome).lineHeight)),
        fondo: ultimo.getBoundingClientRect().bottom,
        pagina: document.documentElement.scrollHeight,
        alto: window.innerHeight,
      };
    });
    uguale(m.righe, 2, "the name takes two lines");
    vero(m.fondo <= m.alto, `the last button ends at ${m.fondo} of ${m.alto}`);
    vero(m.pagina <= m.alto, `the page is ${m.pagina} high in a window of ${m.alto}`);
  });
}
