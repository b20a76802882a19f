// The chooser shown when the program was started with an archive: open it,
// restore it, or set it up on a new PC. The window is made small while it shows.

import { useEffect } from "preact/hooks";
import { finestra, type Dimensione } from "../ponte";
import { nome_file } from "../percorsi";
import type { PropsSceltaArchivio, SceltaId } from "./proprieta";

const DIMENSIONE_SCELTA: Dimensione = { larghezza: 470, altezza: 640 };
const DIMENSIONE_NORMALE: Dimensione = { larghezza: 1000, altezza: 760 };

/**
 * Entry: read the size, set the chooser's, centre; the first failure ends the
 * sequence. Leaving, once the entry has settled: the size read, or the normal
 * one, then centre. Failures are not shown.
 */
function usaDimensioneScelta(): void {
  useEffect(() => {
    let precedente: Dimensione | null = null;
    const ingresso = (async () => {
      precedente = await finestra.dimensione_interna();
      await finestra.imposta_dimensione(DIMENSIONE_SCELTA);
      await finestra.centra();
    })().catch(() => {});
    return () => {
      void ingresso.then(async () => {
        try {
          await finestra.imposta_dimensione(precedente ?? DIMENSIONE_NORMALE);
          await finestra.centra();
        } catch {
          // the window keeps whatever size it has
        }
      });
    };
  }, []);
}

const SCELTE: readonly { id: SceltaId; nome: string; desc: string }[] = [
  { id: "apri", nome: "azione.apri", desc: "scelta.apri.desc" },
  { id: "importa", nome: "azione.importa", desc: "scelta.importa.desc" },
  { id: "impianta", nome: "azione.impianta", desc: "scelta.impianta.desc" },
];

export function SceltaArchivio({ t, file, scegli, annulla }: PropsSceltaArchivio) {
  usaDimensioneScelta();
  return (
    <main class="procedura">
      <h2>{t("scelta.titolo")}</h2>
      <p class="percorso forte">{nome_file(file)}</p>
      <p class="nota">{t("scelta.spiega")}</p>
      <div class="modi colonna">
        {SCELTE.map((s) => (
          <button key={s.id} type="button" class="modo" onClick={() => scegli(s.id)}>
            <span class="modo-nome">{t(s.nome)}</span>
            <span class="modo-desc">{t(s.desc)}</span>
          </button>
        ))}
      </div>
      <button type="button" class="secondario" onClick={annulla}>
        {t("scelta.annulla")}
      </button>
    </main>
  );
}
