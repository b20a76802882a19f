// A loopback HTTPS server with the version document, for the update notice:
// a test certificate authority and a certificate for 127.0.0.1, made with
// openssl. The bridge is pointed at it with --aggiornamenti and --certificati.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import path from "node:path";

/** A CA and a certificate for 127.0.0.1 signed by it, made with openssl. */
export function certificati(cartella) {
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
export function server_versioni(cert) {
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
