// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { BarraAvanzamento } from "../../src/avanzamento";
import type { Avanzamento } from "../../src/contratto";
import { RegioneAnnunci } from "../../src/annunci";
import { RigaAllarme, RigaErrore } from "../../src/errori";
import { ElencoCartelle } from "../../src/schermate/parti_backup";
import { Interruttore } from "../../src/interruttore";
import { SchermataHome } from "../../src/schermate/home";
import { traduttore } from "../../src/testi";

const t = traduttore("en");
const radice = document.createElement("div");
document.body.appendChild(radice);

afterEach(() => {
  render(null, radice);
});

function disegna(nodo: preact.ComponentChild) {
  act(() => {
    render(nodo, radice);
  });
}

function record(campi: Partial<Avanzamento>): Avanzamento {
  return { fase: "archiviazione", file: 0, bytes: 0, bytes_totali: 0, corrente: "", file_totali: 0, bytes_file: 0, bytes_file_totali: 0, lavoro: "", ...campi };
}

describe("BarraAvanzamento", () => {
  it("a text-only phase: sliding bar, its text, no item and no per-file place", () => {
    disegna(<BarraAvanzamento t={t} a={record({ fase: "chiusura", corrente: "x.txt", bytes_file_totali: 9e6 })} />);
    expect(radice.querySelector(".barra")!.className).toBe("barra indeterminata");
    expect(radice.querySelector(".avanzamento-righe")!.textContent).toBe("Closing and encrypting the archive…");
    expect(radice.querySelector(".dentro-file")).toBeNull();
  });

  it("determinate: the fill's width, the item, an empty per-file place without a file size", () => {
    disegna(<BarraAvanzamento t={t} a={record({ bytes: 1, bytes_totali: 4, corrente: "C:\\p\\a.bin" })} />);
    expect(radice.querySelector(".barra")!.className).toBe("barra");
    expect((radice.querySelector(".barra > .barra-piena") as HTMLElement).style.width).toBe("25%");
    expect(radice.querySelector(".avanzamento-righe .percorso")!.textContent).toBe("C:\\p\\a.bin");
    expect(radice.querySelector(".dentro-file")!.className).toBe("dentro-file vuoto");
  });

  it("a large file fills the per-file part", () => {
    disegna(<BarraAvanzamento t={t} a={record({ bytes: 1, bytes_totali: 4, bytes_file: 10 << 20, bytes_file_totali: 40 << 20 })} />);
    expect(radice.querySelector(".dentro-file")!.className).toBe("dentro-file");
    expect((radice.querySelector(".dentro-file .barra-piena") as HTMLElement).style.width).toBe("25%");
    expect(radice.querySelector(".dentro-file .avanzamento-righe")!.textContent).toBe("this file · 25% · 10.0 MB / 40.0 MB");
  });

  it("is a progressbar with the row's words: a value while determinate, none while it slides", () => {
    disegna(<BarraAvanzamento t={t} a={record({ bytes: 1, bytes_totali: 4, file: 2, file_totali: 8 })} />);
    const barra = radice.querySelector('[role="progressbar"]')!;
    expect(barra.getAttribute("aria-label")).toBe("Progress");
    expect(barra.getAttribute("aria-valuenow")).toBe("25");
    expect(barra.getAttribute("aria-valuemin")).toBe("0");
    expect(barra.getAttribute("aria-valuemax")).toBe("100");
    expect(barra.getAttribute("aria-valuetext")).toBe("25% · 2 / 8 files · 1 B / 4 B");
    disegna(<BarraAvanzamento t={t} a={record({ fase: "analisi", file: 3 })} />);
    expect(barra.hasAttribute("aria-valuenow")).toBe(false);
    expect(barra.getAttribute("aria-valuetext")).toBe("Reading the disk… · 3 files");
  });

  it("says a phase when it begins and every tenth of the way, not every record", () => {
    vi.useFakeTimers();
    try {
      const detti: string[] = [];
      const regione = () => radice.querySelector('[role="status"]')!.textContent!;
      const Pagina = ({ a }: { a: ReturnType<typeof record> }) => (
        <>
          <RegioneAnnunci />
          <BarraAvanzamento t={t} a={a} />
        </>
      );
      const passo = (a: ReturnType<typeof record>) => {
        disegna(<Pagina a={a} />);
        act(() => {
          vi.advanceTimersByTime(100);
        });
        if (detti[detti.length - 1] !== regione() && regione() !== "") detti.push(regione());
      };
      passo(record({ fase: "analisi", file: 1 }));
      passo(record({ fase: "analisi", file: 50 }));
      for (const bytes of [0, 5, 9, 10, 14, 19, 35, 100]) passo(record({ bytes, bytes_totali: 100 }));
      expect(detti).toEqual([
        "Reading the disk… · 1 file",
        "0% · 0 files · 0 B / 100 B",
        "10% · 0 files · 10 B / 100 B",
        "35% · 0 files · 35 B / 100 B",
        "100% · 0 files · 100 B / 100 B",
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("takes the focus when it appears, if asked", () => {
    disegna(
      <>
        <button id="prima">x</button>
        <BarraAvanzamento t={t} a={null} fuoco />
      </>,
    );
    expect(document.activeElement).toBe(radice.querySelector('[role="progressbar"]'));
  });

  it("shows a path from the back end as text, never as markup", () => {
    disegna(<BarraAvanzamento t={t} a={record({ fase: "analisi", corrente: "<img src=x onerror=alert(1)>" })} />);
    expect(radice.querySelector("img")).toBeNull();
    expect(radice.querySelector(".percorso")!.textContent).toBe("<img src=x onerror=alert(1)>");
  });
});

describe("RigaAllarme", () => {
  it("draws an error text as text in an alarm paragraph, and nothing for no text", () => {
    disegna(<RigaAllarme testo={'archivio_non_apribile: <b>"C:\\x"</b>'} />);
    expect(radice.querySelector("p.allarme")!.textContent).toBe('archivio_non_apribile: <b>"C:\\x"</b>');
    expect(radice.querySelector("b")).toBeNull();
    disegna(<RigaAllarme testo="" />);
    expect(radice.innerHTML).toBe("");
  });
});

describe("RigaErrore", () => {
  it("shows the message and the path, announces a new error and takes the focus", () => {
    vi.useFakeTimers();
    try {
      const Pagina = ({ errore }: { errore: string }) => (
        <>
          <button id="prima">x</button>
          <RigaErrore t={t} errore={errore} />
          <RegioneAnnunci />
        </>
      );
      disegna(<Pagina errore="" />);
      expect(radice.querySelector("p.allarme")).toBeNull();
      (radice.querySelector("#prima") as HTMLElement).focus();
      disegna(<Pagina errore={"radice_illeggibile: C:\\dev\\app: Accesso negato"} />);
      const riga = radice.querySelector("p.allarme") as HTMLElement;
      expect(riga.firstChild!.textContent).toBe(t("errore.radice_illeggibile"));
      expect(riga.querySelector(".percorso")!.textContent).toBe("C:\\dev\\app");
      expect(riga.textContent).not.toContain("Accesso");
      expect(document.activeElement).toBe(riga);
      act(() => {
        vi.advanceTimersByTime(100);
      });
      const regione = radice.querySelector('[role="status"]')!;
      expect(regione.getAttribute("aria-live")).toBe("polite");
      expect(regione.textContent).toBe(`${t("errore.radice_illeggibile")} C:\\dev\\app`);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("ElencoCartelle", () => {
  it("names each remove button for the folder it removes", () => {
    disegna(<ElencoCartelle cartelle={["C:\\a", "D:\\b"]} togli={() => {}} t={traduttore("it")} />);
    const nomi = [...radice.querySelectorAll("button")].map((b) => [b.getAttribute("aria-label"), b.title]);
    expect(nomi).toEqual([
      ["Togli C:\\a", "Togli C:\\a"],
      ["Togli D:\\b", "Togli D:\\b"],
    ]);
  });
});

describe("Interruttore", () => {
  it("a label of class flag with the bold title and the help left out when empty", () => {
    const visti: boolean[] = [];
    disegna(<Interruttore acceso={false} cambia={(v) => visti.push(v)} titolo="Media" aiuto="" />);
    expect(radice.querySelector("label.flag strong")!.textContent).toBe("Media");
    expect(radice.querySelector("label.flag em")).toBeNull();
    act(() => {
      (radice.querySelector("input") as HTMLInputElement).click();
    });
    expect(visti).toEqual([true]);
  });
});

describe("SchermataHome", () => {
  it("calls vai with each button's screen id, in the order of the page", () => {
    const ids: string[] = [];
    disegna(<SchermataHome t={t} vai={(id) => ids.push(id)} />);
    expect(radice.querySelector("details.altri")!.hasAttribute("open")).toBe(false);
    act(() => {
      for (const b of radice.querySelectorAll("button")) (b as HTMLElement).click();
    });
    expect(ids).toEqual(["intelligente", "specchio", "completo", "differenziale", "incrementale", "apri", "importa", "impianta"]);
  });
});
