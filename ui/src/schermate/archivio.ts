// The small rules the open and restore screens share: which archives need a password, the picker's filter, the
// steps of a restored project and their outcomes, the manual steps.

import type {
  AnteprimaArchivio,
  EsitoImport,
  EsitoPassoDipendenza,
  ManifestoLetto,
  PassoDipendenza,
} from "../contratto";
import type { Filtro } from "../ponte";

/** The pickers' one filter: encrypted archives and those written without a password. */
export const FILTRO_ARCHIVI: Filtro[] = [{ nome: "Parvex", estensioni: ["age", "tar.gz"] }];

/**
 * An archive written without a password: the export names it ".tar.gz". The
 * back end reads such an archive whatever password it is given, so none is
 * asked for; every other archive needs one.
 */
export function senza_password(archivio: string): boolean {
  return archivio.toLowerCase().endsWith(".tar.gz");
}

/** Whether an archive can be read with what was typed. */
export function leggibile(archivio: string, password: string): boolean {
  return archivio !== "" && (password !== "" || senza_password(archivio));
}

/** A step's identity: its kind and its folder. */
export function chiave_passo(p: { genere: string; cartella: string }): string {
  return `${p.genere}|${p.cartella}`;
}

export type StatoPassi = {
  passi: PassoDipendenza[] | null;
  in_corso: ReadonlySet<string>;
  falliti: ReadonlySet<string>;
};

/**
 * An outcome, matched by identity: the step leaves the running ones, joins or
 * leaves the failed ones, and every step with that identity takes its verdict.
 */
export function applica_esito_passo(
  s: StatoPassi,
  e: Pick<EsitoPassoDipendenza, "genere" | "cartella" | "soddisfatto">,
): StatoPassi {
  const k = chiave_passo(e);
  const in_corso = new Set(s.in_corso);
  in_corso.delete(k);
  const falliti = new Set(s.falliti);
  if (e.soddisfatto) falliti.delete(k);
  else falliti.add(k);
  const passi = s.passi
    ? s.passi.map((p) => (chiave_passo(p) === k ? { ...p, soddisfatto: e.soddisfatto } : p))
    : s.passi;
  return { passi, in_corso, falliti };
}

/**
 * What the export left out by its switches, as text keys: secrets, media and
 * mirror copies only in the smart mode (the other modes carry everything under
 * the roots), build output always in the smart mode, build caches in the other
 * modes unless they were carried (nothing said for an archive that does not
 * record it), and the assistant's memory when its switch was off.
 */
export function lasciati_fuori(m: ManifestoLetto): string[] {
  const o = m.opzioni;
  const intelligente = m.modo === "intelligente";
  const fuori: string[] = [];
  if (intelligente && !o.includi_segreti) fuori.push("fuori.segreti");
  if (intelligente && !o.includi_media) fuori.push("fuori.media");
  if (intelligente && !o.includi_copie_specchio) fuori.push("fuori.specchio");
  if (intelligente) fuori.push("fuori.build");
  else if (o.includi_cache === false) fuori.push("fuori.cache");
  if (!o.includi_memoria) fuori.push("fuori.memoria");
  return fuori;
}

/** Whether the archive is a link of a chain: it holds only what changed since its base. */
export function e_anello(i: AnteprimaArchivio | null | undefined): boolean {
  return !!i && !!i.manifesto.catena;
}

/** The text key of a chain link's kind, or null for a kind this page has no name for. */
export function chiave_tipo_anello(tipo: string): string | null {
  if (tipo === "pieno" || tipo === "completo") return "modo.completo";
  if (tipo === "differenziale" || tipo === "incrementale" || tipo === "intelligente") return `modo.${tipo}`;
  return null;
}

/**
 * The root folders that replacing would really empty: the listed folders that
 * are a root with a plain name under the destination. A root named "..", "."
 * or with a separator in its name is never removed, so it is never named.
 */
export function da_svuotare(i: AnteprimaArchivio): string[] {
  const semplici = new Set(
    i.manifesto.radici
      .map((r) => r.slug)
      .filter((s) => s !== "" && s !== "." && s !== ".." && !/[\\/:]/.test(s)),
  );
  return i.sovrascriverebbe.filter((p) => {
    const parti = p.split(/[\\/]/);
    return semplici.has(parti[parti.length - 1]);
  });
}

/** The manual step that counts the archive entries the restore refused. */
const PASSO_RIFIUTATE = "voci_rifiutate:";

/** How many entries the restore refused (0 for none), from its manual steps. */
export function voci_rifiutate(esito: EsitoImport): number {
  for (const voce of esito.da_fare_a_mano) {
    if (voce.startsWith(PASSO_RIFIUTATE)) {
      const n = Number(voce.slice(PASSO_RIFIUTATE.length));
      return Number.isFinite(n) && n > 0 ? n : 0;
    }
  }
  return 0;
}

/** The manual steps that really are left to the user: the refused entries are a warning of their own. */
export function passi_a_mano(esito: EsitoImport): string[] {
  return esito.da_fare_a_mano.filter((v) => !v.startsWith(PASSO_RIFIUTATE));
}

/** One manual step as the result view lists it: a text key and, for programs, the identifiers. */
export type PassoAMano = { chiave: string; programmi?: string };

export function passo_a_mano(voce: string): PassoAMano {
  const prefisso = "installa_programmi:";
  if (voce.startsWith(prefisso)) {
    const resto = voce.slice(prefisso.length);
    const fine = resto.indexOf(":");
    return { chiave: "import.amano.installa", programmi: fine < 0 ? resto : resto.slice(0, fine) };
  }
  return { chiave: `import.amano.${voce}` };
}
