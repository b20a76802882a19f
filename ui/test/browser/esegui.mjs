// Runs the page's browser tests: every file in casi/ registers its cases.
//   node test/browser/esegui.mjs [part of a case name]
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { esegui_tutti } from "./arnese.mjs";

const casi = path.join(path.dirname(fileURLToPath(import.meta.url)), "casi");
for (const f of readdirSync(casi).filter((f) => f.endsWith(".mjs")).sort()) {
  await import(pathToFileURL(path.join(casi, f)).href);
}
const falliti = await esegui_tutti(process.argv[2]);
process.exit(falliti === 0 ? 0 : 1);
