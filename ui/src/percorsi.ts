// Path helpers. The paths are Windows paths ("\" or "/" as separators, drive
// letters, letter case ignored) or, on the platforms that have them, absolute
// paths that begin with "/" and use "/" alone (letter case kept).

/** True for a path of this platform's own form: it begins with "/" and has no backslash. */
function e_posix(percorso: string): boolean {
  return percorso.startsWith("/") && !percorso.includes("\\");
}

/** The last part of a path: the archive's file name in the chooser. */
export function nome_file(percorso: string): string {
  const p = percorso.replaceAll("/", "\\");
  return p.slice(p.lastIndexOf("\\") + 1);
}

function e_unita(parte: string): boolean {
  return /^[A-Za-z]:$/.test(parte);
}

/** The common parent folder of a list of paths; "" when they share none. */
export function origine_comune(percorsi: readonly string[]): string {
  if (percorsi.length === 0) return "";
  const posix = e_posix(percorsi[0]);
  const parti = (p: string) => {
    const elenco = (posix ? p : p.replaceAll("/", "\\")).split(posix ? "/" : "\\");
    elenco.pop();
    return elenco;
  };
  const uguali = posix
    ? (a: string, b: string) => a === b
    : (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
  const prime = parti(percorsi[0]);
  let comuni = prime.length;
  for (const altro of percorsi.slice(1)) {
    const sue = parti(altro);
    let n = 0;
    while (n < comuni && n < sue.length && uguali(prime[n], sue[n])) n++;
    comuni = n;
  }
  if (comuni === 0) return "";
  if (comuni === 1) {
    if (posix) return prime[0] === "" ? "/" : "";
    return e_unita(prime[0]) ? `${prime[0]}\\` : "";
  }
  return prime.slice(0, comuni).join(posix ? "/" : "\\");
}
