// Pieces the export and the mirror screens draw alike.

import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { BarraAvanzamento } from "../avanzamento";
import type { Avanzamento } from "../contratto";
import { comandi } from "../ponte";
import type { Traduttore } from "../testi";
import { avvisi_password } from "./esporta_regole";

/**
 * The list of chosen folders under its heading, each with its remove button.
 * A folder removed hands the focus to the next one's button (the last one's
 * when it was the last), or to the heading once the list is empty, so the
 * keyboard stays in the list.
 */
export function ElencoCartelle({ cartelle, togli, t }: { cartelle: string[]; togli: (c: string) => void; t: Traduttore }) {
  const titolo = useRef<HTMLHeadingElement>(null);
  const elenco = useRef<HTMLUListElement>(null);
  // Where the folder removed stood, until the list without it is drawn.
  const tolta = useRef<number | null>(null);
  useLayoutEffect(() => {
    const posto = tolta.current;
    if (posto === null) return;
    tolta.current = null;
    const bottoni = elenco.current ? [...elenco.current.querySelectorAll<HTMLButtonElement>("button")] : [];
    if (bottoni.length > 0) bottoni[Math.min(posto, bottoni.length - 1)].focus();
    else titolo.current?.focus();
  }, [cartelle]);
  return (
    <>
      <h3 ref={titolo} tabIndex={-1}>
        {t("scan.cartelle")}
      </h3>
      {cartelle.length === 0 ? (
        <p class="nota">{t("scan.nessuna")}</p>
      ) : (
        <ul class="elenco" ref={elenco}>
          {cartelle.map((c, i) => (
            <li key={c}>
              <span class="percorso">{c}</span>
              <button
                type="button"
                class="mini"
                title={t("scan.togli", { percorso: c })}
                aria-label={t("scan.togli", { percorso: c })}
                onClick={() => {
                  tolta.current = i;
                  togli(c);
                }}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

/** A chosen path in a read-only box, with the button that opens the picker. */
export function CampoScelta(p: {
  etichetta?: string;
  aiuto?: string;
  nome: string;
  valore: string;
  scegli: () => void;
  t: Traduttore;
}) {
  return (
    <div class="campo">
      {p.etichetta ? <span>{p.etichetta}</span> : null}
      {p.aiuto ? <span class="nota">{p.aiuto}</span> : null}
      <div class="riga">
        <input type="text" readOnly value={p.valore} placeholder="…" aria-label={p.nome} />
        <button type="button" class="secondario" onClick={p.scegli}>
          {p.t("azione.scegli")}
        </button>
      </div>
    </div>
  );
}

export function CampoPassword(p: {
  etichetta: string;
  valore: string;
  cambia: (v: string) => void;
  children?: ComponentChildren;
}) {
  return (
    <label class="campo">
      {p.etichetta}
      <input type="password" value={p.valore} onInput={(e) => p.cambia((e.currentTarget as HTMLInputElement).value)} />
      {p.children}
    </label>
  );
}

/** The password and its repetition for encrypted output, with their two alarm lines. */
export function PasswordNuova(p: {
  password: string;
  conferma: string;
  cambia_password: (v: string) => void;
  cambia_conferma: (v: string) => void;
  t: Traduttore;
}) {
  const avvisi = avvisi_password(p.password, p.conferma);
  return (
    <>
      <CampoPassword etichetta={p.t("export.password")} valore={p.password} cambia={p.cambia_password} />
      <CampoPassword etichetta={p.t("export.password.conferma")} valore={p.conferma} cambia={p.cambia_conferma} />
      {avvisi.corta ? <p class="allarme">{p.t("export.password.corta")}</p> : null}
      {avvisi.diverse ? <p class="allarme">{p.t("export.password.diverse")}</p> : null}
    </>
  );
}

export function Indietro({ indietro, t }: { indietro: () => void; t: Traduttore }) {
  return (
    <div>
      <button type="button" class="secondario" onClick={indietro}>
        {t("azione.indietro")}
      </button>
    </div>
  );
}

/** Sets the back end's stop flag; the answer is not awaited and a failure is passed over. */
function ferma() {
  comandi.ferma_lavoro().catch(() => {});
}

/** The progress of a job that can be stopped, with its Stop button. */
export function AvanzamentoFermabile({
  a,
  t,
  chiusura,
  fuoco,
}: {
  a: Avanzamento | null;
  t: Traduttore;
  chiusura?: string;
  fuoco?: boolean;
}) {
  return (
    <div>
      <BarraAvanzamento a={a} t={t} chiusura={chiusura} fuoco={fuoco} />
      <button type="button" class="secondario" onClick={ferma}>
        {t("azione.ferma")}
      </button>
    </div>
  );
}
