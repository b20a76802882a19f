#!/usr/bin/env bash
# Speed and memory of the export against the shell pipelines doing the same
# work on the same tree, measured in this run with a warm cache:
#   parvex --esporta D --completo --password P --radici TREE
#   tar -cf - TREE | gzip -1 | age -p
#   tar -cf - TREE | pigz -1 | age -p
# The reference age reads passphrases from a terminal only: it runs through
# scripts/age_pty.py and reads the compressed stream from a named pipe.
#   bench/esporta.sh [GB]      (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

GB=${1:-2}
BUILD=build/linux
CACHE="${TMPDIR:-/tmp}/parvex-bench-esporta"
ALBERO="$CACHE/albero-$GB"
OUT="$CACHE/uscita"
PW="password-di-prova"
mkdir -p "$CACHE"

for t in gzip pigz age tar git /usr/bin/time python3; do
  command -v "$t" >/dev/null || { echo "manca $t (scripts/installa-dipendenze.sh)"; exit 1; }
done
cmake --preset linux >/dev/null
cmake --build --preset linux --target parvex >/dev/null

if [ ! -d "$ALBERO" ]; then
  echo "== costruzione dell'albero di prova (~$GB GB) in $ALBERO"
  mkdir -p "$ALBERO.tmp"
  (
    cd "$ALBERO.tmp"
    # Source files and many small files: real text from the system.
    mkdir -p sorgenti && cp -r /usr/include sorgenti/ 2>/dev/null || true
    mkdir -p documenti && cp -r /usr/share/doc documenti/ 2>/dev/null || true
    # A git repository with history.
    mkdir -p repo && cd repo && git init -q && cp -r /usr/share/perl5 . 2>/dev/null || true
    git add -A >/dev/null 2>&1 && git -c user.name=b -c user.email=b@b commit -qm uno >/dev/null 2>&1 || true
    cd ..
    # Large binaries: libraries (compressible) and random data (not).
    mkdir -p binari
    tar -cf - -C / usr/lib 2>/dev/null | head -c $((GB * 450))M > binari/librerie.tar || true
    head -c $((GB * 300))M /dev/urandom > binari/casuale.bin
  )
  mv "$ALBERO.tmp" "$ALBERO"
fi
BYTES=$(du -sb "$ALBERO" | cut -f1)
FILE=$(find "$ALBERO" -type f | wc -l)
tar -cf - -C "$CACHE" "$(basename "$ALBERO")" > /dev/null  # warm the cache

ora() { date +%s.%N; }
calcola() { awk "BEGIN { printf \"%.3f\", $1 }"; }

parvex_una_volta() {
  rm -rf "$OUT" && mkdir -p "$OUT"
  /usr/bin/time -v -o "$CACHE/time.txt" "$BUILD/parvex" --completo --password "$PW" --esporta "$OUT" \
    --radici "$ALBERO" > /dev/null
  MEMORIA_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$CACHE/time.txt")
}

pipeline_una_volta() {  # $1: gzip or pigz
  rm -rf "$OUT" && mkdir -p "$OUT"
  rm -f "$CACHE/tubo" && mkfifo "$CACHE/tubo"
  tar -cf - -C "$CACHE" "$(basename "$ALBERO")" | "$1" -1 > "$CACHE/tubo" &
  python3 scripts/age_pty.py --passphrase "$PW" -- age -p -o "$OUT/a.age" "$CACHE/tubo" > /dev/null
  wait
}

declare -A MIGLIORE
GIRI=${GIRI:-2}
for giro in $(seq "$GIRI"); do
  for chi in parvex gzip pigz; do
    t0=$(ora)
    if [ "$chi" = parvex ]; then parvex_una_volta; else pipeline_una_volta "$chi"; fi
    t1=$(ora)
    s=$(calcola "$t1 - $t0")
    if [ -z "${MIGLIORE[$chi]:-}" ] || [ "$(calcola "($s < ${MIGLIORE[$chi]}) ? 1 : 0")" = 1.000 ]; then
      MIGLIORE[$chi]=$s
    fi
  done
done

echo "albero: $FILE file, $((BYTES / 1048576)) MiB; $(nproc) core; migliore di $GIRI giri"
printf '%-34s %8ss\n' "parvex --esporta --completo" "${MIGLIORE[parvex]}"
printf '%-34s %8ss   rapporto %s (obiettivo >= 3)\n' "tar | gzip -1 | age -p" "${MIGLIORE[gzip]}" \
  "$(calcola "${MIGLIORE[gzip]} / ${MIGLIORE[parvex]}")"
printf '%-34s %8ss   rapporto %s (obiettivo >= 2.5)\n' "tar | pigz -1 | age -p" "${MIGLIORE[pigz]}" \
  "$(calcola "${MIGLIORE[pigz]} / ${MIGLIORE[parvex]}")"
echo "memoria di picco di parvex: $((MEMORIA_KB / 1024)) MiB (obiettivo < 512)"
