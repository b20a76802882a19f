// @vitest-environment happy-dom
// The analysis card's edge cases, and the export screen's answers to the back
// end (a stopped analysis, an analysis that answers for an older folder list,
// files that changed while they were archived) with the bridge stood in for.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { traduttore } from "../../src/testi";
import { SchedaRadice } from "../../src/schermate/scheda_analisi";
import type { RadiceAnalizzata } from "../../src/contratto";
import { rapporto } from "./rapporto_di_prova";

type Differita = { promessa: Promise<unknown>; risolvi: (v: unknown) => void; rifiuta: (e: unknown) => void };

const finto = vi.hoisted(() => ({
  chiamate: [] as { comando: string; argomenti: Record<string, unknown>; d: Differita }[],
  scelte: [] as (string | null)[],
  ascoltatori: new Set<(a: unknown) => void>(),
}));

vi.mock("../../src/ponte", async () => {
  const { crea_comandi } = await import("../../src/contratto");
  const invoca = (comando: string, argomenti: object = {}) => {
    let risolvi!: (v: unknown) => void;
    let rifiuta!: (e: unknown) => void;
    const promessa = new Promise((a, b) => {
      risolvi = a;
      rifiuta = b;
    });
    const d = { promessa, risolvi, rifiuta };
    finto.chiamate.push({ comando, argomenti: argomenti as Record<string, unknown>, d });
    return promessa;
  };
  return {
    invoca,
    comandi: crea_comandi(invoca),
    ascolta: (_nome: string, gestore: (a: unknown) => void) => {
      finto.ascoltatori.add(gestore);
      return () => finto.ascoltatori.delete(gestore);
    },
    come_testo: (e: unknown) => String(e),
    imposta_lingua_finestra: () => {},
    scegli_cartella: async () => finto.scelte.shift() ?? null,
    scegli_file: async () => finto.scelte.shift() ?? null,
    lingua_preferita: () => "en-US",
  };
});

const { SchermataEsporta } = await import("../../src/schermate/esporta");
const { SchermataSpecchio } = await import("../../src/schermate/specchio");


let radice: HTMLElement;
beforeEach(() => {
  radice = document.createElement("div");
  document.body.appendChild(radice);
  finto.chiamate.length = 0;
  finto.scelte.length = 0;
});
afterEach(() => {
  render(null, radice);
  radice.remove();
});

const testi = (sel: string) => [...radice.querySelectorAll(sel)].map((e) => e.textContent);

describe("the root analysis card", () => {
  const scheda = (s: RadiceAnalizzata, lingua = "en") =>
    render(<SchedaRadice s={s} t={traduttore(lingua as "en")} lingua={lingua} />, radice);

  it.each([
    ["no caches, no build output: no not-copied block", {}, []],
    [
      "caches only: the cache row alone",
      { cache_escluse: [{ percorso: "target", bytes: 2048, raggruppate: 1 }] },
      ["2 KB"],
    ],
  ])("%s", (_, cambi, pesi) => {
    scheda(rapporto(cambi));
    expect(testi(".non-copiato .peso")).toEqual(pesi);
    expect(radice.querySelectorAll(".non-copiato").length).toBe(pesi.length > 0 ? 1 : 0);
  });

  it("sums two secrets into one severe row, with no versioned row when they exceed the total", () => {
    scheda(
      rapporto({
        bytes_da_archiviare: 100,
        da_portare: [
          { percorso: "b", bytes: 2048, categoria: "Segreti", sensibile: true },
          { percorso: "a", bytes: 1024, categoria: "Segreti", sensibile: true },
        ],
      }),
    );
    expect(testi(".blocco .riga-fine")).toEqual(["Secrets and user data2, 3 KB"]);
    expect(radice.querySelector(".targa")!.className).toBe("targa sensibile");
  });

  it("writes the memory count with the same word in Spanish, and unknown warnings as their key", () => {
    scheda(
      rapporto({
        memoria: { percorso: "m", chiave: "k", agganciata_a: "C:\\p", file: 12, bytes: 1 },
        programmi_richiesti: ["Git.Git", "OpenJS.NodeJS"],
        avvisi: [
          { codice: "commit_non_pushati", parametri: { quanti: "4" } },
          { codice: "nuovo_codice", parametri: {} },
        ],
      }),
      "es",
    );
    expect(testi(".dettaglio span")).toEqual([
      "Repositorio: -",
      "Memoria del asistente: 12 file",
      "Programas necesarios: Git.Git, OpenJS.NodeJS",
    ]);
    expect(testi("p.allarme")).toEqual([
      "4 commits todavía no están en el remoto: sin este archivo se perderían.",
      "avviso.nuovo_codice",
    ]);
  });

  it("shows back-end texts as text, never as markup", () => {
    scheda(rapporto({ radice: "<img src=x onerror=alert(1)>", junction: [{ percorso: "<b>l</b>", destinazione: "d", destinazione_interna: false }] }));
    expect(radice.querySelector("img, b")).toBeNull();
    expect(radice.querySelector(".percorso.forte")!.textContent).toBe("<img src=x onerror=alert(1)>");
  });
});

const attendi = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

function clic(testo: string) {
  const b = [...radice.querySelectorAll("button")].find((x) => x.textContent === testo);
  if (!b) throw new Error(`no button ${testo}`);
  return act(() => {
    b.click();
  });
}

const ultima = (comando: string) => [...finto.chiamate].reverse().find((c) => c.comando === comando)!;

describe("the export screen and the back end's answers", () => {
  const t = traduttore("en");
  const mostra = (modo?: "completo") =>
    act(() => {
      render(<SchermataEsporta t={t} lingua="en" modo={modo} indietro={() => {}} />, radice);
    });

  async function analizza(rapporti: RadiceAnalizzata[]) {
    await clic("Analyse");
    await act(async () => ultima("scansiona").d.risolvi(rapporti));
    await act(async () => ultima("percorsi_esterni").d.risolvi([]));
  }

  it("a stopped analysis shows its partial cards and the warning, and the export can still start", async () => {
    await mostra();
    finto.scelte.push("C:\\p");
    await clic("+ Add folder");
    await attendi();
    await analizza([rapporto({ fermata: true })]);
    expect(testi("p.allarme")).toContain(t("scan.fermata"));
    expect(radice.querySelectorAll(".cartella").length).toBe(1);
    finto.scelte.push("D:\\b");
    await clic("Choose…");
    await attendi();
    for (const campo of radice.querySelectorAll<HTMLInputElement>('input[type="password"]')) {
      campo.value = "12345678";
      await act(() => {
        campo.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    const pulsante = [...radice.querySelectorAll("button")].find((b) => b.textContent === "Back up")!;
    expect(pulsante.disabled).toBe(false);
  });

  it("an analysis that answers after the folder list changed is not shown for the new list", async () => {
    await mostra();
    finto.scelte.push("C:\\a");
    await clic("+ Add folder");
    await attendi();
    await clic("Analyse");
    finto.scelte.push("C:\\b");
    await clic("+ Add folder");
    await attendi();
    await act(async () => ultima("scansiona").d.risolvi([rapporto({ radice: "C:\\a" })]));
    await act(async () => ultima("percorsi_esterni").d.risolvi([]));
    expect(radice.querySelectorAll(".cartella").length).toBe(0);
    expect(testi("h3")).toEqual(["Folders to back up"]);
  });

  /** A full export of one folder, up to the call of `esporta`. */
  async function fino_all_esportazione() {
    await mostra("completo");
    finto.scelte.push("C:\\p", "D:\\b");
    await clic("+ Add folder");
    await attendi();
    await clic("Choose…");
    await attendi();
    await clic("Back up");
  }

  it.each([
    [0, [], [], false],
    [2, [t("export.cambiati", { n: 2 })], ["dati/p/a.txt", "dati/p/sub"], false],
    // Only the first are named; the log names the rest.
    [300, [t("export.cambiati", { n: 300 })], ["dati/p/a.txt"], true],
  ])("a result with %i files the archive could not hold", async (cambiati, allarmi, nomi, altri) => {
    await fino_all_esportazione();
    expect(ultima("esporta").argomenti).toMatchObject({ radici: ["C:\\p"], destinazione: "D:\\b", password: "" });
    await act(async () =>
      ultima("esporta").d.risolvi({
        archivio: "D:\\b\\parvex.tar.gz",
        guida: "D:\\b\\GUIDA.md",
        bytes_scritti: 2048,
        file_archiviati: 7,
        saltati_per_flag: 1,
        cambiati_durante: cambiati,
        non_archiviati: nomi,
      }),
    );
    expect(testi("h2.ok")).toEqual(["✓ Backup created"]);
    expect(testi("p.grande")).toEqual(["7 files, 2 KB"]);
    expect(testi("p.allarme")).toEqual(allarmi);
    expect(testi("p.percorso")).toEqual(["D:\\b\\parvex.tar.gz", ...nomi, "D:\\b\\GUIDA.md"]);
    expect(testi(".non-archiviati p.nota")).toEqual(altri ? [t("export.cambiati.altri")] : []);
  });

  it("files left out for their names are told apart from those that could not be read whole", async () => {
    await fino_all_esportazione();
    await act(async () =>
      ultima("esporta").d.risolvi({
        archivio: "D:\\b\\parvex.tar.gz",
        guida: "D:\\b\\GUIDA.md",
        bytes_scritti: 2048,
        file_archiviati: 7,
        saltati_per_flag: 0,
        cambiati_durante: 4,
        non_archiviati: ["dati/p/in-uso.txt"],
        lasciati_per_nome: 3,
        per_nome: ["dati/p/a\\b: barra_rovesciata_nel_nome", "dati/p/x\uFFFD.txt: nome_non_valido"],
      }),
    );
    // One could not be read whole (a later backup carries it); three were
    // left out for their names (none will).
    expect(testi("p.allarme")).toEqual([t("export.cambiati.uno", { n: 1 }), t("export.per_nome", { n: 3 })]);
    expect(testi(".non-archiviati p.percorso")).toEqual(["dati/p/in-uso.txt"]);
    expect(testi(".non-archiviati p.nota")).toEqual([]);
    expect(testi(".per-nome .riga-fine code")).toEqual(["dati/p/a\\b", "dati/p/x\uFFFD.txt"]);
    expect(testi(".per-nome .riga-fine span")).toEqual([
      t("errore.barra_rovesciata_nel_nome"),
      t("errore.nome_non_valido"),
    ]);
    // Two of the three named: the log names the third.
    expect(testi(".per-nome p.nota")).toEqual([t("export.cambiati.altri")]);
  });
});

describe("the mirror screen and the back end's answers", () => {
  const t = traduttore("en");
  const etichetta_anteprima = () => radice.querySelector<HTMLButtonElement>("main > div > button.primario")!;
  // A record of the preview the screen started last.
  const avanzamento = (fase: string) => ({
    fase, file: 1, bytes: 0, bytes_totali: 0, corrente: "", file_totali: 0, bytes_file: 0, bytes_file_totali: 0,
    lavoro: ultima("specchio_anteprima").argomenti.lavoro,
  });
  const anteprima = (cambi: object) => ({
    nuovi: 1, aggiornati: 0, invariati: 0, da_eliminare: [], bytes_da_scrivere: 1, fermata: false, illeggibili: [],
    rifiutati: [], ...cambi,
  });

  async function pronto() {
    await act(() => {
      render(<SchermataSpecchio t={t} lingua="en" indietro={() => {}} />, radice);
    });
    finto.scelte.push("C:\\p", "D:\\m");
    await clic("+ Add folder");
    await attendi();
    await clic("Choose…");
    await attendi();
  }

  it("shows only the records of the job it started: not another job's, not an earlier call's", async () => {
    await pronto();
    await clic("See what would happen");
    const prima = ultima("specchio_anteprima").argomenti.lavoro;
    expect(typeof prima).toBe("string");
    const altro = { ...avanzamento("archiviazione"), bytes: 5, bytes_totali: 10, lavoro: "lavoro-9" };
    await act(() => finto.ascoltatori.forEach((g) => g(altro)));
    expect(etichetta_anteprima().textContent).toBe("…");
    expect(testi(".avanzamento-righe span")[0]).toBe("Creating the archive…");
    await act(() => finto.ascoltatori.forEach((g) => g(avanzamento("analisi"))));
    expect(testi(".avanzamento-righe span")[0]).toBe("Reading the disk… · 1 file");
    await act(() => finto.ascoltatori.forEach((g) => g(altro)));
    expect(testi(".avanzamento-righe span")[0]).toBe("Reading the disk… · 1 file");
  });

  it("the preview button waits on the first record, a stopped preview can still be run", async () => {
    await pronto();
    await clic("See what would happen");
    expect(etichetta_anteprima().textContent).toBe("…");
    await act(() => finto.ascoltatori.forEach((g) => g(avanzamento("analisi"))));
    expect(etichetta_anteprima().textContent).toBe("See what would happen");
    expect(testi(".avanzamento-righe span")[0]).toBe("Reading the disk… · 1 file");
    await act(async () => ultima("specchio_anteprima").d.risolvi(anteprima({ fermata: true })));
    expect(testi("p.allarme")).toContain(t("specchio.analisi.fermata"));
    const esegui = [...radice.querySelectorAll("button")].find((b) => b.textContent === "Mirror now")!;
    expect(esegui.disabled).toBe(false);
  });

  it.each([
    ["the destination", async () => {
      finto.scelte.push("E:\\altro");
      await clic("Choose…");
      await attendi();
    }],
    ["the roots", async () => {
      finto.scelte.push("C:\\q");
      await clic("+ Add folder");
      await attendi();
    }],
  ])("a preview that answers after %s changed is not shown for the new ones", async (_, cambia) => {
    await pronto();
    await clic("See what would happen");
    const vecchia = ultima("specchio_anteprima");
    await cambia();
    await act(async () => vecchia.d.risolvi(anteprima({ nuovi: 4 })));
    expect(testi(".dettaglio span")).toEqual([]);
    expect([...radice.querySelectorAll("button")].some((b) => b.textContent === "Mirror now")).toBe(false);
    expect(etichetta_anteprima().disabled).toBe(false);
    await clic("See what would happen");
    expect(ultima("specchio_anteprima").argomenti).not.toEqual(vecchia.argomenti);
  });

  it("a failed preview keeps the earlier one and shows the message in the interface language", async () => {
    await pronto();
    await clic("See what would happen");
    await act(async () => ultima("specchio_anteprima").d.risolvi(anteprima({ nuovi: 4 })));
    await clic("See what would happen");
    await act(async () => ultima("specchio_anteprima").d.rifiuta("destinazione_non_scrivibile: accesso negato"));
    expect(testi("p.allarme")).toContain("Can't write to that destination.");
    expect(testi(".dettaglio span")[0]).toBe("4 new");
  });

  it("the preview lists what the run will fail: unreadable folders and files left out for their names", async () => {
    await pronto();
    await clic("See what would happen");
    await act(async () =>
      ultima("specchio_anteprima").d.risolvi(
        anteprima({ illeggibili: ["C:\\p\\chiusa: cartella_illeggibile: accesso negato"], rifiutati: ["C:\\p\\lungo: nome_troppo_lungo"] }),
      ),
    );
    expect(testi("h4.allarme")).toContain(t("specchio.falliranno", { n: 2 }));
    expect(testi(".log-messaggio")).toEqual([
      "C:\\p\\chiusa: cartella_illeggibile: accesso negato",
      "C:\\p\\lungo: nome_troppo_lungo",
    ]);
  });

  it("a result without deletions shows the copies alone, and the failures by path and reason", async () => {
    await pronto();
    await clic("See what would happen");
    await act(async () => ultima("specchio_anteprima").d.risolvi(anteprima({})));
    await clic("Mirror now");
    await act(async () =>
      ultima("specchio_esegui").d.risolvi({
        copiati: 5, eliminati: 0, bytes_scritti: 9, cartelle: ["D:\\m\\p"],
        falliti: ["C:\\p\\x: <i>negato</i>", "C:\\p\\y: lettura_fallita: accesso negato"], fermato: false,
      }),
    );
    expect(testi("p.grande")).toEqual(["5 copied"]);
    expect(testi(".blocco h4")).toEqual([t("specchio.falliti")]);
    // the reason's own wording is the back end's: only a code's message is shown
    expect(testi(".blocco .origine")).toEqual(["C:\\p\\x", `C:\\p\\y — ${t("errore.lettura_fallita")}`]);
    expect(radice.querySelector(".blocco i")).toBeNull();
  });
});
