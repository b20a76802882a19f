// A chain link on the open and restore screens: the archive holds only what
// changed since its base, so the whole chain is looked up beside it
// (`catena_archivio`) and shown with the roots each link covers, or the
// earlier archive that is missing, wrong or made with another password is
// named (and that password asked for).

import { useEffect, useState } from "preact/hooks";
import { usa_comando } from "../comando";
import { comandi } from "../ponte";
import type { AnelloCatena, AnteprimaArchivio } from "../contratto";
import { testo_errore } from "../errori";
import type { Traduttore } from "../testi";
import { chiave_tipo_anello, e_anello } from "./archivio";

/**
 * The chain of an inspected archive: not a link, still being resolved, resolved, refused, or waiting for the
 * password of an earlier archive that the archive's own does not open (`file` names it).
 */
export type StatoCatena =
  | { stato: "nessuna" }
  | { stato: "calcolo" }
  | { stato: "pronta"; anelli: AnelloCatena[] }
  | { stato: "password"; file: string }
  | { stato: "errore"; errore: string };

/** The chain, the password given for its earlier archives (null for none) and how to give one. */
export type Catena = {
  c: StatoCatena;
  password_base: string | null;
  prova_password: (password: string) => void;
};

/** Whether an import may start: not a link, or a link whose whole chain was found. */
export function catena_pronta(c: StatoCatena): boolean {
  return c.stato === "nessuna" || c.stato === "pronta";
}

const PASSWORD_ANELLO = "password_errata_anello";

/** The code of an error text and what follows it, trimmed. */
function dividi(errore: string): [string, string] {
  const due_punti = errore.indexOf(":");
  return due_punti < 0 ? [errore, ""] : [errore.slice(0, due_punti), errore.slice(due_punti + 1).trim()];
}

/** How a chain's answer shows: its links, the earlier archive that wants its own password, or an error. */
export function stato_da_errore(errore: string): StatoCatena {
  const [codice, file] = dividi(errore);
  return codice === PASSWORD_ANELLO ? { stato: "password", file } : { stato: "errore", errore };
}

/**
 * Resolves the chain whenever a new inspection of a chain link is held, and again with the password given for
 * its earlier archives; another archive or password forgets that one.
 */
export function usa_catena(archivio: string, password: string, ispezione: AnteprimaArchivio | null): Catena {
  const lavori = usa_comando<"catena">();
  const [anelli, setAnelli] = useState<AnelloCatena[]>([]);
  // The password belongs to the archive and the password it was given for
  // (an inspection again for another destination keeps it).
  const per = `${archivio}\n${password}`;
  const [data_per, setDataPer] = useState<{ per: string; password: string } | null>(null);
  const password_base = data_per && data_per.per === per ? data_per.password : null;
  useEffect(() => {
    // A new inspection supersedes the chain of the one before, or lets it go.
    if (!e_anello(ispezione)) {
      lavori.dimentica("catena");
      return;
    }
    const argomenti = password_base === null ? { archivio, password } : { archivio, password, basePassword: password_base };
    void lavori.esegui(
      "catena",
      () => comandi.catena_archivio(argomenti),
      (trovati) => setAnelli(Array.isArray(trovati) ? trovati : []),
    );
  }, [ispezione, password_base]);
  const prova_password = (p: string) => setDataPer({ per, password: p });
  switch (lavori.stato("catena")) {
    case "in_corso":
      return { c: { stato: "calcolo" }, password_base, prova_password };
    case "fatto":
      return { c: { stato: "pronta", anelli }, password_base, prova_password };
    case "fallito":
      return { c: stato_da_errore(lavori.errore), password_base, prova_password };
    default:
      return { c: { stato: "nessuna" }, password_base, prova_password };
  }
}

/**
 * What a refused chain or chain import says: the missing, wrong, unreadable or locked earlier archive by name, any
 * other error as the errors say it.
 */
export function testo_errore_catena(t: Traduttore, lingua: string, errore: string): string {
  const [codice, resto] = dividi(errore);
  if (codice === "anello_mancante") return t("catena.manca", { file: resto });
  if (codice === "anello_sbagliato") return t("catena.sbagliata", { file: resto });
  if (codice === PASSWORD_ANELLO) return t("catena.password", { file: resto });
  if (codice === "anello_fallito") {
    // "{file}: {error}": an archive name of the chain holds no ": ".
    const fine = resto.indexOf(": ");
    const file = fine < 0 ? resto : resto.slice(0, fine);
    const causa = fine < 0 ? "" : resto.slice(fine + 2);
    return t("catena.fallito", { file, errore: testo_errore(lingua, causa) });
  }
  return testo_errore(lingua, errore);
}

/** The roots a link covers, as its row says them. */
export function testo_radici(t: Traduttore, a: AnelloCatena): string {
  const radici = Array.isArray(a.radici) ? a.radici : [];
  return t("catena.copre", { radici: radici.length > 0 ? radici.join(", ") : "—" });
}

/** The links of a chain in the order they are restored: file, kind and date, the roots each covers. */
export function ElencoAnelli({ anelli, t }: { anelli: AnelloCatena[]; t: Traduttore }) {
  return (
    <ol class="elenco anelli">
      {anelli.map((a, n) => {
        const chiave = chiave_tipo_anello(a.tipo);
        return (
          <li key={n}>
            <code>{a.file}</code>
            <span>
              {chiave ? t(chiave) : a.tipo} · {a.creato}
            </span>
            <span class="copre">{testo_radici(t, a)}</span>
          </li>
        );
      })}
    </ol>
  );
}

/** The password of the earlier archive that the archive's own does not open, asked for by its name. */
function PasswordAnello({ file, t, prova }: { file: string; t: Traduttore; prova: (password: string) => void }) {
  const [valore, setValore] = useState("");
  return (
    <div class="password-anello">
      <p class="allarme">{t("catena.password", { file })}</p>
      <label class="campo">
        <span>{t("catena.password.campo", { file })}</span>
        <input type="password" value={valore} onInput={(e) => setValore((e.currentTarget as HTMLInputElement).value)} />
      </label>
      <button type="button" class="secondario" disabled={valore === ""} onClick={() => prova(valore)}>
        {t("catena.password.prova")}
      </button>
    </div>
  );
}

export type PropsBloccoCatena = { catena: Catena; t: Traduttore; lingua: string };

export function BloccoCatena({ catena, t, lingua }: PropsBloccoCatena) {
  const c = catena.c;
  if (c.stato === "nessuna") return null;
  return (
    <div class="blocco catena">
      <h4 class="titolo-attenzione">{t("catena.anello")}</h4>
      <p class="nota">{t("catena.anello.spiega")}</p>
      {c.stato === "calcolo" ? <p class="nota">{t("catena.calcolo")}</p> : null}
      {c.stato === "errore" ? <p class="allarme">{testo_errore_catena(t, lingua, c.errore)}</p> : null}
      {c.stato === "password" ? <PasswordAnello key={c.file} file={c.file} t={t} prova={catena.prova_password} /> : null}
      {c.stato === "pronta" ? (
        <>
          <p class="nota">{t("catena.elenco")}</p>
          <ElencoAnelli anelli={c.anelli} t={t} />
        </>
      ) : null}
    </div>
  );
}
