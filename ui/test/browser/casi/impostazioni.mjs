// The settings screen on the real back end: the association switched on and
// off, installing from portable use, the log viewer's copy (read back from the
// page's clipboard call) and clear, and the update notice from an HTTPS
// server on the loopback interface with a test certificate authority.
import path from "node:path";
import { caso, invoca, uguale, vero } from "../arnese.mjs";
import { certificati, server_versioni } from "../aggiornamenti.mjs";

caso("settings: update notice, association on and off, install, log copied and cleared", async (c) => {
  const cert = certificati(await c.cartella());
  const { s, url } = await server_versioni(cert);
  try {
    const ponte = await c.ponte({
      argomenti: ["--aggiornamenti", url, "--certificati", cert.ca],
      ambiente: { no_proxy: "127.0.0.1", NO_PROXY: "127.0.0.1" },
    });
    await invoca(ponte, "scegli_portable", { lingua: "en" });
    const pagina = await c.pagina(ponte);
    await pagina.waitForSelector(".modo.evidenza");
    await pagina.getByRole("button", { name: "Settings" }).click();
    await pagina.waitForSelector("h2:text('Settings')");

    // version card and update notice
    await pagina.waitForSelector(".scheda-versione .grande:text('v1.1.1')");
    await pagina.waitForSelector(".scheda-versione p.allarme:text('Version 9.0.0 is out.')");
    await pagina.getByRole("button", { name: "Go to the download page" }).click();
    await pagina.waitForFunction(() => window.__parvexProva.aperti.length === 1);
    uguale(await pagina.evaluate(() => window.__parvexProva.aperti), ["https://meldrinova.example/scarica"]);

    // association
    await pagina.waitForSelector("text=Off: Windows does not know what to do with a .age file.");
    await pagina.getByRole("button", { name: "Associate .age files" }).click();
    await pagina.waitForSelector("text=On: a double click on a .age opens this copy of Parvex.");
    vero(await invoca(ponte, "associazione_attiva"), "written");
    await pagina.getByRole("button", { name: "Remove the association" }).click();
    await pagina.waitForSelector("text=Off: Windows does not know what to do with a .age file.");
    vero(!(await invoca(ponte, "associazione_attiva")), "removed");

    // install from portable use
    const cartella = path.join(ponte.casa, "AppData", "Local", "Programs", "Parvex ZN");
    uguale(await pagina.locator("section:has(h3:text('Install on this PC')) p.percorso").textContent(), cartella);
    await pagina.getByRole("button", { name: "Install", exact: true }).click();
    await pagina.waitForSelector(".esito-ok:text('✓ Installed')");
    vero((await invoca(ponte, "stato_avvio")).installato, "installed");

    // log viewer
    await pagina.getByText("Advanced settings").click();
    await pagina.getByRole("button", { name: "View the log" }).click();
    await pagina.waitForSelector(".log-voce");
    const voci = await invoca(ponte, "leggi_log");
    uguale(await pagina.locator(".log-barra span").textContent(), `${voci.length} entries`);
    uguale(await pagina.locator(".log-voce .log-messaggio").allTextContents(), voci.map((v) => v.messaggio));
    // The path comes by a command of its own, which may answer after the lines.
    const percorso = await invoca(ponte, "percorso_log");
    await pagina.waitForFunction((p) => document.querySelector("section.log p.percorso")?.textContent === p, percorso);
    await pagina.getByRole("button", { name: "Copy" }).click();
    await pagina.waitForSelector(".log-barra button:text('Copied')");
    uguale(
      await pagina.evaluate(() => window.__parvexProva.copiati),
      [voci.map((v) => `${v.istante} [${v.livello}] ${v.messaggio}`).join("\n")],
      "the copied text",
    );
    await pagina.getByRole("button", { name: "Clear" }).click();
    await pagina.waitForSelector(".log-barra span:text('1 entry')");
    uguale(await pagina.locator(".log-voce").evaluateAll((e) => e.map((x) => [x.className, x.querySelector(".log-messaggio").textContent])), [
      ["log-voce info", "registro svuotato dall'utente"],
    ]);

    // the next visit no longer offers the installation
    await pagina.getByRole("button", { name: "Back", exact: true }).last().click();
    await pagina.getByRole("button", { name: "Settings" }).click();
    await pagina.waitForSelector("h2:text('Settings')");
    uguale(await pagina.locator("h3:text('Install on this PC')").count(), 0);
  } finally {
    s.close();
  }
});
