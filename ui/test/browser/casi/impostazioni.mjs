// The settings screen on the real back end: the association switched on and
// off, installing from portable use, the log viewer's copy (read back from the
// page's clipboard call) and clear, and the update notice from an HTTPS
// server on the loopback interface with a test certificate authority.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import path from "node:path";
import { caso, invoca, uguale, vero } from "../arnese.mjs";

/** A CA and a certificate for 127.0.0.1 signed by it, made with openssl. */
function certificati(cartella) {
  const o = (...a) => execFileSync("openssl", a, { cwd: cartella, stdio: "pipe" });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  o("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Parvex Test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  writeFileSync(path.join(cartella, "server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  o("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  o("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "2", "-extfile", "server.ext");
  return {
    ca: path.join(cartella, "ca.pem"),
    key: readFileSync(path.join(cartella, "server.key")),
    cert: readFileSync(path.join(cartella, "server.pem")),
  };
}

/** Serves the version document; resolves with the server and its address. */
function server_versioni(cert) {
  const s = createServer({ key: cert.key, cert: cert.cert }, (req, res) => {
    if (req.url !== "/versione.json") {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ versione: "9.0.0", download: "https://meldrinova.example/scarica" }));
  });
  return new Promise((ok) => s.listen(0, "127.0.0.1", () => ok({ s, url: `https://127.0.0.1:${s.address().port}/versione.json` })));
}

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
    uguale(await pagina.locator("section.log p.percorso").textContent(), await invoca(ponte, "percorso_log"));
    await pagina.getByRole("button", { name: "Copy" }).click();
    await pagina.waitForSelector(".log-barra button:text('Copied')");
    uguale(
      await pagina.evaluate(() => window.__parvexProva.copiati),
      [voci.map((v) => `${v.istante} [${v.livello}] ${v.messaggio}`).join("\n")],
      "the copied text",
    );
    await pagina.getByRole("button", { name: "Clear" }).click();
    await pagina.waitForSelector(".log-barra span:text('1 entries')");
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
