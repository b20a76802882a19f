// Fields and buttons that several of these screens draw alike: a path chosen
// with a picker, an archive's password, the three language buttons.

import type { Lingua, Traduttore } from "../testi";
import { senza_password } from "./archivio";

export type PropsCampoPercorso = {
  t: Traduttore;
  etichetta: string;
  valore: string;
  scegli: () => void;
  disabilitato?: boolean;
};

/** A read-only path with its "Choose…" button. */
export function CampoPercorso({ t, etichetta, valore, scegli, disabilitato }: PropsCampoPercorso) {
  return (
    <div class="campo">
      <span>{etichetta}</span>
      <div class="riga">
        <input type="text" readOnly value={valore} placeholder="…" />
        <button type="button" class="secondario" disabled={disabilitato} onClick={scegli}>
          {t("azione.scegli")}
        </button>
      </div>
    </div>
  );
}

export type PropsCampoPassword = {
  t: Traduttore;
  archivio: string;
  password: string;
  cambia: (password: string) => void;
  disabilitato?: boolean;
};

/** The masked password of the archive being read; a plain archive says it needs none. */
export function CampoPassword({ t, archivio, password, cambia, disabilitato }: PropsCampoPassword) {
  return (
    <label class="campo">
      <span>{t("export.password")}</span>
      <input
        type="password"
        value={password}
        disabled={disabilitato}
        onInput={(e) => cambia((e.currentTarget as HTMLInputElement).value)}
      />
      {senza_password(archivio) ? <span class="nota">{t("import.senzaPassword")}</span> : null}
    </label>
  );
}

const LINGUE_BOTTONI: readonly Lingua[] = ["en", "it", "es"];

/** EN, IT, ES, the current one drawn active; a press changes the whole page's language. */
export function BottoniLingua({ lingua, cambia, classe }: { lingua: Lingua; cambia: (l: Lingua) => void; classe: string }) {
  return (
    <div class={classe}>
      {LINGUE_BOTTONI.map((l) => (
        <button key={l} type="button" class={l === lingua ? "lingua attiva" : "lingua"} onClick={() => cambia(l)}>
          {l.toUpperCase()}
        </button>
      ))}
    </div>
  );
}
