// The stand-in page of the window test: drives the bridge as the real page
// does and hands what it saw back through the command "prova_esiti".
const parvex = (comando, argomenti = {}) =>
  window.webkit.messageHandlers.parvex.postMessage({ comando, argomenti });
const finestra = (operazione, altro = {}) =>
  window.webkit.messageHandlers.finestra.postMessage({ operazione, ...altro });
const attendi = (ms) => new Promise((r) => setTimeout(r, ms));
// Tells the test what the page is about to do: where it stopped, if it stops.
const passo = (nome) => parvex("prova_passo", { passo: nome });

window.__parvexEvento = (nome, payload) => {
  document.getElementById("stato").textContent = "evento " + nome;
  parvex("prova_evento", { nome, payload });
};

async function avvio() {
  const e = {};
  e.visibilita_prima = document.visibilityState;
  // The page is loaded once: a later document (a reload) reports itself and
  // stops; the test counts the documents.
  if ((await parvex("prova_documento")).ok > 1) {
    await parvex("prova_ricaricata");
    return;
  }
  // A module script may run before the style sheet has arrived: the style and
  // the font are looked at once the document has loaded everything.
  if (document.readyState !== "complete")
    await new Promise((r) => addEventListener("load", r, { once: true }));
  e.sfondo = getComputedStyle(document.body).backgroundColor;
  await document.fonts.load('40px "Prova"');
  e.font = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Prova").map((f) => f.status);
  await passo("ricarica");
  location.reload();
  await passo("comandi");
  e.versione = await parvex("versione");
  const t0 = performance.now();
  e.compito = await parvex("stato_avvio");
  e.ms_compito = performance.now() - t0;
  // A long answer comes as its JSON text, for the page to read in pieces.
  const lunga = await parvex("prova_lunga");
  e.lunga = typeof lunga === "string" ? ["testo", JSON.parse(lunga).ok.righe.length] : [typeof lunga];
  e.sconosciuto = await parvex("non_esiste", {});
  e.malformato = await window.webkit.messageHandlers.parvex.postMessage("solo testo");
  let annidato = [];
  for (let i = 0; i < 200; ++i) annidato = [annidato];
  e.annidato = await parvex("versione", annidato);
  e.rifiutate = [];
  for (const op of ["nascondi", "imposta_titolo", "chiudi", "messaggio", "apri_percorso"])
    e.rifiutate.push(await finestra(op));
  e.apri_file_rifiutato = await finestra("apri_esterno", { indirizzo: "file:///etc/passwd" });
  e.apri_script_rifiutato = await finestra("apri_esterno", { indirizzo: "javascript:alert(1)" });
  e.dimensione_sbagliata = await finestra("imposta_dimensione", { larghezza: "molta", altezza: 10 });
  // The page's own dialogs are answered at once and show nothing: one shown
  // would wait for the user, and the page would stop there.
  await passo("alert");
  e.alert = String(alert("prova"));
  await passo("confirm");
  e.confirm = confirm("prova");
  await passo("prompt");
  e.prompt = prompt("prova", "predefinito");
  await passo("print");
  e.print = String(window.print());
  await passo("dimensioni");
  e.prima = await finestra("dimensione_interna");
  e.ridimensiona = await finestra("imposta_dimensione", { larghezza: 460, altezza: 545 });
  e.centra = await finestra("centra");
  await attendi(60);
  await passo("mostra");
  e.mostra = await finestra("mostra");
  // Two frames of the page later the window has been revealed.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  for (let i = 0; i < 200 && (innerWidth !== 460 || innerHeight !== 545); ++i) await attendi(20);
  e.interna = [innerWidth, innerHeight];
  e.dopo = await finestra("dimensione_interna");
  for (let i = 0; i < 200 && document.visibilityState !== "visible"; ++i) await attendi(20);
  e.visibilita_dopo = document.visibilityState;
  location.href = "https://example.org/";
  await attendi(100);
  e.indirizzo_dopo = location.href;
  await passo("esiti");
  await parvex("prova_esiti", e);
}
avvio();
