// The style sheet as the browser applies it: the breakpoint, the compact
// header, reduced motion, hidden scrollbars, the progress row.
import { caso, invoca, uguale, vero } from "../arnese.mjs";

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
