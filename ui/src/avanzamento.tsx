// The one progress display: a bar, a status line with the current item, and a
// thin bar for the current file, with the time left worked out from the
// records seen since the phase began.

import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { annuncia } from "./annunci";
import { formatta_bytes, tempo_rimasto } from "./formati";
import type { Avanzamento } from "./contratto";
import { per_numero, type Traduttore } from "./testi";

/** Where the time estimate starts: the phase, when it was first seen (ms), its bytes then. */
export type RiferimentoFase = { fase: string; istante: number; bytes: number };

const SOLO_TESTO: Record<string, string> = {
  chiusura: "export.chiusura",
  controllo: "fase.controllo",
  collegamenti: "fase.collegamenti",
};

/** What the phase "chiusura" says by default: an encrypted archive being closed. */
export const CHIUSURA_CIFRATA = "export.chiusura";

/** What the display draws for a record, at a moment. */
export type VistaAvanzamento = {
  determinata: boolean;
  percento: number;
  stato: string;
  /** The item on the right, "" for none. */
  corrente: string;
  /** Whether the per-file part is drawn at all. */
  con_file: boolean;
  /** The per-file part is drawn but kept empty. */
  file_vuoto: boolean;
  percento_file: number;
  riga_file: string;
};

function numero(x: unknown): number {
  return typeof x === "number" && Number.isFinite(x) ? x : 0;
}

/** The reference after a drawing with this record: kept, or started afresh on a new phase. */
export function aggiorna_riferimento(
  riferimento: RiferimentoFase | null,
  a: Avanzamento | null | undefined,
  adesso: number,
): RiferimentoFase | null {
  if (!a) return riferimento;
  if (riferimento && riferimento.fase === a.fase) return riferimento;
  return { fase: a.fase, istante: adesso, bytes: numero(a.bytes) };
}

export function vista_avanzamento(
  a: Avanzamento | null | undefined,
  riferimento: RiferimentoFase | null,
  adesso: number,
  t: Traduttore,
  chiusura: string = CHIUSURA_CIFRATA,
): VistaAvanzamento {
  const fase = a ? a.fase : "";
  const chiave_testo = fase === "chiusura" ? chiusura : Object.hasOwn(SOLO_TESTO, fase) ? SOLO_TESTO[fase] : null;
  const analisi = fase === "analisi";
  const bytes = numero(a?.bytes);
  const totali = numero(a?.bytes_totali);
  const determinata = !!a && totali > 0 && !chiave_testo && !analisi;
  const percento = determinata ? Math.min(100, (bytes * 100) / totali) : 0;
  const bf = numero(a?.bytes_file);
  const bft = numero(a?.bytes_file_totali);
  const percento_file = bft > 0 ? Math.min(100, (bf * 100) / bft) : 0;

  let stato: string;
  if (chiave_testo) {
    stato = t(chiave_testo);
  } else if (analisi) {
    const n = numero(a?.file);
    stato = `${t("fase.analisi")} · ${n} ${t(per_numero(n, "export.file"))}`;
  } else if (determinata) {
    const ft = numero(a?.file_totali);
    const fatti = numero(a?.file);
    const conteggio = ft > 0 ? `${fatti} / ${ft}` : `${fatti}`;
    // The word agrees with the total when there is one: "0 / 1 file".
    const parola = t(per_numero(ft > 0 ? ft : fatti, "export.file"));
    stato =
      `${Math.round(percento)}% · ${conteggio} ${parola} · ` +
      `${formatta_bytes(bytes)} / ${formatta_bytes(totali)}`;
    if (riferimento) {
      const trascorsi = (adesso - riferimento.istante) / 1000;
      const guadagnati = bytes - riferimento.bytes;
      if (trascorsi > 6 && guadagnati > 0) {
        const velocita = guadagnati / trascorsi;
        const resto = tempo_rimasto(Math.max(0, totali - bytes) / velocita);
        if (resto) stato += ` · ${resto}`;
      }
    }
  } else {
    stato = t("export.incorso");
  }

  return {
    determinata,
    percento,
    stato,
    corrente: !chiave_testo && a?.corrente ? a.corrente : "",
    con_file: !chiave_testo && !analisi,
    file_vuoto: !a || bft === 0,
    percento_file,
    riga_file:
      `${t("fase.questo.file")} · ${Math.round(percento_file)}% · ` +
      `${formatta_bytes(bf)} / ${formatta_bytes(bft)}`,
  };
}

/** What was last said of a job: its phase, and the tenth of the way it had reached. */
export type Annunciato = { fase: string; decimo: number };

/**
 * What a screen reader is told of a record, politely and not for every
 * record: the status line when a phase begins, and again each time a further
 * tenth of the way is done; null for nothing to say.
 */
export function da_annunciare(
  prima: Annunciato | null,
  a: Avanzamento | null | undefined,
  v: VistaAvanzamento,
): { testo: string | null; dopo: Annunciato | null } {
  if (!a) return { testo: null, dopo: prima };
  const decimo = v.determinata ? Math.floor(v.percento / 10) : 0;
  if (!prima || prima.fase !== a.fase || decimo > prima.decimo) return { testo: v.stato, dopo: { fase: a.fase, decimo } };
  return { testo: null, dopo: prima };
}

/**
 * A status line whose pieces (between " · ") never break inside, so a narrow
 * row wraps between the pieces and a number stays with its unit.
 */
function Insieme({ testo }: { testo: string }) {
  const pezzi = testo.split(" · ");
  return (
    <>
      {pezzi.map((p, n) => (
        <Fragment key={n}>
          {n > 0 ? " · " : null}
          <span class="insieme">{p}</span>
        </Fragment>
      ))}
    </>
  );
}

export type PropsBarraAvanzamento = {
  a: Avanzamento | null | undefined;
  t: Traduttore;
  /** The text key of the phase "chiusura" for this job (an archive in the clear, a mirror). */
  chiusura?: string;
  /** The bar takes the focus when it appears (the control that started the job is then disabled). */
  fuoco?: boolean;
};

export function BarraAvanzamento({ a, t, chiusura, fuoco }: PropsBarraAvanzamento) {
  const riferimento = useRef<RiferimentoFase | null>(null);
  const annunciato = useRef<Annunciato | null>(null);
  const barra = useRef<HTMLDivElement>(null);
  const adesso = Date.now();
  riferimento.current = aggiorna_riferimento(riferimento.current, a, adesso);
  const v = vista_avanzamento(a, riferimento.current, adesso, t, chiusura);
  useLayoutEffect(() => {
    if (fuoco) barra.current?.focus();
  }, []);
  useEffect(() => {
    const { testo, dopo } = da_annunciare(annunciato.current, a, v);
    annunciato.current = dopo;
    if (testo) annuncia(testo);
  }, [a, v.stato]);
  return (
    <div class="avanzamento">
      <div
        ref={barra}
        class={v.determinata ? "barra" : "barra indeterminata"}
        role="progressbar"
        aria-label={t("avanzamento.nome")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={v.determinata ? Math.round(v.percento) : undefined}
        aria-valuetext={v.stato}
        tabIndex={fuoco ? -1 : undefined}
      >
        <div class="barra-piena" style={{ width: `${v.percento}%` }} />
      </div>
      <div class="avanzamento-righe">
        <span>
          <Insieme testo={v.stato} />
        </span>
        {v.corrente ? <span class="percorso">{v.corrente}</span> : null}
      </div>
      {v.con_file ? (
        <div class={v.file_vuoto ? "dentro-file vuoto" : "dentro-file"}>
          <div class="barra sottile">
            <div class="barra-piena" style={{ width: `${v.percento_file}%` }} />
          </div>
          <div class="avanzamento-righe">
            <span>
              <Insieme testo={v.riga_file} />
            </span>
          </div>
        </div>
      ) : null}
    </div>
  );
}
