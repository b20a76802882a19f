// How the page writes byte counts and times left.

/** Rounds to the nearest whole number, an exact half upwards. */
function arrotonda(x: number): number {
  return Math.floor(x + 0.5);
}

/** One decimal, an exact half upwards, "." as separator. */
function con_un_decimale(x: number): string {
  const decimi = arrotonda(x * 10);
  return `${Math.floor(decimi / 10)}.${decimi % 10}`;
}

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/** A byte count for people: "1023 B", "2 KB", "1.5 MB", "1024.0 GB". */
export function formatta_bytes(n: number): string {
  if (n >= GB) return `${con_un_decimale(n / GB)} GB`;
  if (n >= MB) return `${con_un_decimale(n / MB)} MB`;
  if (n >= KB) return `${arrotonda(n / KB)} KB`;
  return `${n} B`;
}

/** Seconds left as "< 1 min", "~12 min", "~2 h 5 min", "~3 h"; "" for no estimate. */
export function tempo_rimasto(secondi: number): string {
  if (!Number.isFinite(secondi) || secondi <= 0) return "";
  const minuti = arrotonda(secondi / 60);
  if (minuti < 1) return "< 1 min";
  if (minuti < 60) return `~${minuti} min`;
  const ore = Math.floor(minuti / 60);
  const resto = minuti % 60;
  if (ore >= 3) return `~${ore} h`;
  return `~${ore} h ${resto} min`;
}
