// The style sheet as the browser applies it: the breakpoint, the compact
// header, reduced motion, hidden scrollbars, the progress row.
import path from "node:path";
import { caso, invoca, risposte_dialogo, uguale, vero } from "../arnese.mjs";
import { esporta, progetto } from "../archivi.mjs";

async function home(c, opzioni = {}) {
  const ponte = await c.ponte();
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte, opzioni);
  await pagina.waitForSelector(".modo.evidenza");
  return pagina;
}

const larghezza_app = (pagina) => pagina.evaluate(() => document.querySelector(".app").getBoundingClientRect().width);

for (const [finestra, attesa] of [
  [979, 900],
  [980, 901.6],
  [1280, 1177.6],
  [2200, 1800],
]) {
  caso(`style: at a window ${finestra} px wide the column is ${attesa} px`, async (c) => {
    const pagina = await home(c, { larghezza: finestra });
    const l = await larghezza_app(pagina);
    vero(Math.abs(l - attesa) < 0.5, `column ${l}`);
  });
}

caso("style: the chooser's header is compact and the column has no width limit", async (c) => {
  const ponte = await c.ponte();
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const pagina = await c.pagina(ponte, { larghezza: 1200, archivio: "C:\\a\\b.age" });
  await pagina.waitForSelector("main.procedura");
  const m = await pagina.evaluate(() => ({
    titolo: getComputedStyle(document.querySelector(".marchio h1")).fontSize,
    famiglia: getComputedStyle(document.querySelector(".marchio h1")).fontFamily,
    emblema: document.querySelector(".logo svg").getBoundingClientRect().height,
    app: document.querySelector(".app").getBoundingClientRect().width,
    font: document.fonts.check('20px "Earth Orbiter"'),
  }));
  uguale(m.titolo, "20px");
  vero(m.famiglia.startsWith('"Earth Orbiter"'), m.famiglia);
  uguale(Math.round(m.emblema), 30, "emblem height");
  uguale(m.app, 1200, "no width limit");
  vero(m.font, "the title font is loaded");
});

caso("style: with reduced motion the card's sheen and silver headings stand still, the bar still slides", async (c) => {
  const pagina = await home(c, {
    prima: (p) => p.emulateMedia({ reducedMotion: "reduce" }),
  });
  const s = await pagina.evaluate(() => {
    const d = document.createElement("div");
    d.innerHTML = '<h2 class="titolo-argento">x</h2><div class="barra indeterminata"><div class="barra-piena"></div></div>';
    document.body.appendChild(d);
    const lucc = getComputedStyle(document.querySelector(".modo.evidenza"), "::after");
    return {
      lucc: lucc.animationName,
      opacita: lucc.opacity,
      argento: getComputedStyle(d.querySelector(".titolo-argento")).animationName,
      barra: getComputedStyle(d.querySelector(".barra-piena")).animationName,
    };
  });
  uguale(s, { lucc: "none", opacita: "0.35", argento: "none", barra: "scorre" });
});

caso("style: moving by default, no scrollbar anywhere, the log box scrolls after 320 px", async (c) => {
  const pagina = await home(c);
  const s = await pagina.evaluate(() => {
    const d = document.createElement("div");
    d.className = "log-voci";
    d.innerHTML = '<div class="log-voce">riga</div>'.repeat(200);
    document.body.appendChild(d);
    return {
      animazione: getComputedStyle(document.querySelector(".modo.evidenza"), "::after").animationName,
      altezza: d.getBoundingClientRect().height,
      scorre: d.scrollHeight > d.clientHeight,
      barra: d.offsetWidth - d.clientWidth - 2,
      pagina: window.innerWidth - document.documentElement.clientWidth,
    };
  });
  uguale(s, { animazione: "luccichio", altezza: 320, scorre: true, barra: 0, pagina: 0 });
});

caso("style: a long path in the progress row takes at most two lines and 62 % of the row", async (c) => {
  const pagina = await home(c, { larghezza: 900 });
  const s = await pagina.evaluate(() => {
    const d = document.createElement("div");
    d.className = "avanzamento";
    d.style.width = "800px";
    d.innerHTML =
      '<div class="avanzamento-righe"><span>42% · 10 / 20 files · 1.0 MB / 2.0 MB</span><span class="percorso">' +
      "C:\\progetti\\".repeat(60) +
      "file.bin</span></div>";
    document.querySelector("main").appendChild(d);
    const riga = d.querySelector(".avanzamento-righe").getBoundingClientRect();
    const p = d.querySelector(".percorso");
    const altezza_riga = parseFloat(getComputedStyle(p).lineHeight);
    return {
      larghezza: p.getBoundingClientRect().width / riga.width,
      righe: Math.round(p.getBoundingClientRect().height / altezza_riga),
      stato: d.querySelector("span").getBoundingClientRect().width > 100,
    };
  });
  vero(s.larghezza <= 0.62 + 1e-6, `width share ${s.larghezza}`);
  uguale(s.righe, 2, "lines");
  vero(s.stato, "the counters keep their room");
});

caso("style: at 700 px the progress row never parts a number from its unit", async (c) => {
  const ponte = await c.ponte();
  const base = await c.cartella();
  const p = await progetto(ponte, base);
  const archivio = await esporta(ponte, [p.radice], path.join(base, "archivi"), { password: "" });
  await invoca(ponte, "scegli_portable", { lingua: "en" });
  const GB = 1024 ** 3;
  const record = {
    fase: "archiviazione",
    file: 1234,
    file_totali: 5678,
    bytes: 1.8 * GB,
    bytes_totali: 2.04 * GB,
    corrente: "C:\\progetti\\".repeat(20) + "grande.bin",
    bytes_file: 0.5 * GB,
    bytes_file_totali: 1.5 * GB,
  };
  const pagina = await c.pagina(ponte, {
    larghezza: 700,
    prima: async (pg) => {
      // The import is held unanswered, and the event stream sends one
      // progress record of it (named by the identity the page sent it
      // with), again at every reconnection.
      let lavoro = "";
      await pg.route("**/ponte/eventi**", (rotta) =>
        rotta.fulfill({
          status: 200,
          contentType: "text/event-stream",
          body: `retry: 200\n\nevent: import-avanzamento\ndata: ${JSON.stringify({ ...record, lavoro })}\n\n`,
        }),
      );
      await pg.route("**/ponte/invoca", (rotta) => {
        const corpo = rotta.request().postDataJSON();
        if (corpo && corpo.comando === "importa_archivio") {
          lavoro = corpo.argomenti.lavoro;
          return undefined;
        }
        return rotta.continue();
      });
    },
  });
  await pagina.waitForSelector(".modo.evidenza");
  await pagina.getByRole("button", { name: "Restore a backup", exact: true }).click();
  await risposte_dialogo(pagina, [archivio]);
  await pagina.getByRole("button", { name: "Choose…" }).click();
  await pagina.getByRole("button", { name: "Read the archive" }).click();
  await pagina.waitForSelector("text=What's inside");
  await risposte_dialogo(pagina, [path.join(base, "qui")]);
  await pagina.getByRole("button", { name: "Choose…" }).nth(1).click();
  await pagina.waitForSelector("button:text('Restore now'):enabled");
  await pagina.getByRole("button", { name: "Restore now" }).click();
  await pagina.waitForSelector(".avanzamento-righe:has-text('2.0 GB')");
  // Every width of the row from 260 px to the whole column: no number and
  // unit on two lines, in the status line nor in the file's line.
  const spezzati = await pagina.evaluate(() => {
    const barra = document.querySelector(".avanzamento");
    const trovati = [];
    const larghezza = barra.getBoundingClientRect().width;
    for (let w = 260; w <= larghezza; w += 4) {
      barra.style.width = `${w}px`;
      for (const riga of barra.querySelectorAll(".avanzamento-righe > span:first-child")) {
        const testo = riga.textContent;
        for (const m of testo.matchAll(/\d+(?:\.\d+)?\s(?:B|KB|MB|GB|files)\b/g)) {
          // The text nodes that hold the match, as one range.
          const r = document.createRange();
          const cammino = document.createTreeWalker(riga, NodeFilter.SHOW_TEXT);
          let prima = 0;
          let iniziato = false;
          for (let n = cammino.nextNode(); n; n = cammino.nextNode()) {
            const dopo = prima + n.data.length;
            if (!iniziato && dopo > m.index) {
              r.setStart(n, m.index - prima);
              iniziato = true;
            }
            if (iniziato && dopo >= m.index + m[0].length) {
              r.setEnd(n, m.index + m[0].length - prima);
              break;
            }
            prima = dopo;
          }
          const cime = new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
          if (cime.size > 1) trovati.push(`${w}px: ${m[0]}`);
        }
      }
    }
    return trovati;
  });
  uguale(spezzati, [], "numbers parted from their unit");
});
