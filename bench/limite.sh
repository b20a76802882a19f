#!/usr/bin/env bash
# Export and import against the shell pipelines, in one run, on two trees:
#   piccoli  a copy of /usr/share (tens of thousands of small files, ~1 GB)
#   grandi   a few large files (~1 GB: slices of a tar of /usr/lib, random data)
# For each tree, with a warm cache:
#   export   parvex --esporta --completo --password   vs  tar -cf - | pigz -1 | age -p
#   size     the archive                               vs  tar -cf - | gzip -1 (same tree)
#   import   bench_import (check pass + extraction)    vs  age -d | tar -xzf -
# with peak memory and processor use (user + system time over wall time) of
# each command. The reference age reads passphrases from a terminal only: it
# runs through scripts/age_pty.py.
# The archives and the imported files go to memory (/dev/shm when there is
# one, USCITA to choose), so that both sides are measured on their processor
# work rather than on a disk shared with other work.
#   bench/limite.sh            GIRI=3 for more runs (best is kept);
#                              BUILD=folder for other binaries (a build kept from before)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build/linux}
CACHE="${TMPDIR:-/tmp}/parvex-bench-limite"
if [ -z "${USCITA:-}" ] && [ -d /dev/shm ]; then USCITA=/dev/shm/parvex-bench-limite; fi
USCITA=${USCITA:-$CACHE/memoria}
OUT="$USCITA/uscita"
PW="password-di-prova"
GIRI=${GIRI:-2}
mkdir -p "$CACHE" "$USCITA"
trap 'rm -rf "$USCITA"' EXIT

for t in gzip pigz age tar /usr/bin/time python3; do
  command -v "$t" >/dev/null || { echo "manca $t (scripts/installa-dipendenze.sh)"; exit 1; }
done
if [ "$BUILD" = build/linux ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target parvex bench_import >/dev/null
fi

if [ ! -d "$CACHE/piccoli" ]; then
  echo "== albero di file piccoli: copia di /usr/share"
  rm -rf "$CACHE/piccoli.tmp" && mkdir -p "$CACHE/piccoli.tmp"
  cp -a /usr/share "$CACHE/piccoli.tmp/share" 2>/dev/null || true
  mv "$CACHE/piccoli.tmp" "$CACHE/piccoli"
fi
if [ ! -d "$CACHE/grandi" ]; then
  echo "== albero di file grandi"
  rm -rf "$CACHE/grandi.tmp" && mkdir -p "$CACHE/grandi.tmp"
  tar -cf - -C / usr/lib 2>/dev/null | head -c 900M > "$CACHE/librerie.tar" || true
  split -n 4 -d "$CACHE/librerie.tar" "$CACHE/grandi.tmp/librerie-"
  rm -f "$CACHE/librerie.tar"
  head -c 100M /dev/urandom > "$CACHE/grandi.tmp/casuale.bin"
  mv "$CACHE/grandi.tmp" "$CACHE/grandi"
fi

ora() { date +%s.%N; }
calcola() { awk "BEGIN { printf \"%.3f\", $1 }"; }
minimo() { if [ -z "$1" ] || [ "$(calcola "($2 < $1) ? 1 : 0")" = 1.000 ]; then echo "$2"; else echo "$1"; fi; }
# Processor use of the last command measured by /usr/bin/time -o $CACHE/t.txt
# (for a pipeline the summed figures of its processes, in $CACHE/t*.txt).
cpu_di() {
  awk -F': ' '/User time/ {u += $2} /System time/ {s += $2} END {printf "%.2f", u + s}' "$@"
}
memoria_di() { awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$1"; }

export_parvex() {  # $1 tree
  /usr/bin/time -v -o "$CACHE/t.txt" "$BUILD/parvex" --completo --password "$PW" --esporta "$OUT" \
    --radici "$CACHE/$1" > /dev/null
  mv "$OUT"/*.age "$USCITA/$1.age"
}

export_tubo() {  # $1 tree
  rm -f "$CACHE/tubo" "$CACHE"/tp*.txt && mkfifo "$CACHE/tubo"
  ( /usr/bin/time -v -o "$CACHE/tp1.txt" tar -cf - -C "$CACHE" "$1" |
    /usr/bin/time -v -o "$CACHE/tp2.txt" pigz -1 > "$CACHE/tubo" ) &
  /usr/bin/time -v -o "$CACHE/tp3.txt" python3 scripts/age_pty.py --passphrase "$PW" -- \
    age -p -o "$OUT/a.age" "$CACHE/tubo" > /dev/null
  wait
  rm -f "$CACHE/tubo"
}

import_parvex() {  # $1 tree
  /usr/bin/time -v -o "$CACHE/t.txt" "$BUILD/bench/bench_import" "$USCITA/$1.age" "$PW" "$OUT" > /dev/null \
    2> "$CACHE/fasi.txt"
}

import_tubo() {  # $1 tree
  rm -f "$CACHE/tubo" "$CACHE"/tp*.txt && mkfifo "$CACHE/tubo"
  /usr/bin/time -v -o "$CACHE/tp1.txt" python3 scripts/age_pty.py --passphrase "$PW" -- \
    age -d -o "$CACHE/tubo" "$USCITA/$1.age" > /dev/null &
  /usr/bin/time -v -o "$CACHE/tp2.txt" tar -xzf "$CACHE/tubo" -C "$OUT"
  wait
  rm -f "$CACHE/tubo"
}

# Runs "$2 $1" GIRI times; sets T (best wall time), C (processor seconds of
# that run), M (peak MiB of that run, parvex only).
misura() {  # $1 tree, $2 function
  T=""; C=""; M=""; F=""
  for giro in $(seq "$GIRI"); do
    # What the previous run left is removed outside the measured time.
    rm -rf "$OUT" && mkdir -p "$OUT"
    sync
    local t0 t1 s
    t0=$(ora); "$2" "$1"; t1=$(ora)
    s=$(calcola "$t1 - $t0")
    if [ "$(minimo "$T" "$s")" = "$s" ]; then
      T=$s
      if [ -s "$CACHE/t.txt" ] && [[ "$2" == *parvex ]]; then
        C=$(cpu_di "$CACHE/t.txt"); M=$(memoria_di "$CACHE/t.txt")
        if [ "$2" = import_parvex ]; then
          F=$(awk '$2 ~ /^[0-9.]+$/ && $3 == "s" {printf "%s%s %s s", (n++ ? ", " : ""), $1, $2}' "$CACHE/fasi.txt")
        fi
      else
        C=$(cpu_di "$CACHE"/tp*.txt)
      fi
    fi
    rm -f "$CACHE/t.txt"
  done
}

echo "$(nproc) core; carico: $(cut -d' ' -f1-3 /proc/loadavg); migliore di $GIRI giri"
for albero in piccoli grandi; do
  tar -cf - -C "$CACHE" "$albero" > /dev/null  # warm the cache
  FILE=$(find "$CACHE/$albero" -type f | wc -l)
  MIB=$(( $(du -sb "$CACHE/$albero" | cut -f1) / 1048576 ))
  misura "$albero" export_parvex; EP=$T; ECP=$C; EMP=$M
  misura "$albero" export_tubo;   ET=$T; ECT=$C
  GZ=$(tar -cf - -C "$CACHE" "$albero" | gzip -1 | wc -c)
  NOSTRO=$(stat -c %s "$USCITA/$albero.age")
  misura "$albero" import_parvex; IP=$T; ICP=$C; IMP=$M; IF=$F
  misura "$albero" import_tubo;   IT=$T; ICT=$C
  rm -rf "$OUT" "$USCITA/$albero.age"
  echo
  echo "== $albero: $FILE file, $MIB MiB"
  printf '  esporta  parvex %7ss cpu %6ss (%4.0f%%) memoria %4s MiB\n' "$EP" "$ECP" "$(calcola "100 * $ECP / $EP")" "$EMP"
  printf '           tar|pigz -1|age -p %7ss cpu %6ss (%4.0f%%)\n' "$ET" "$ECT" "$(calcola "100 * $ECT / $ET")"
  printf '           rapporto %s (obiettivo >= 2.5), memoria < 512 MiB\n' "$(calcola "$ET / $EP")"
  printf '  misura   archivio %s B, gzip -1 %s B: %+.2f%% (obiettivo <= +1%%)\n' "$NOSTRO" "$GZ" \
    "$(calcola "100 * ($NOSTRO - $GZ) / $GZ")"
  printf '  importa  parvex %7ss cpu %6ss (%4.0f%%) memoria %4s MiB\n' "$IP" "$ICP" "$(calcola "100 * $ICP / $IP")" "$IMP"
  printf '           fasi: %s\n' "$IF"
  printf '           age -d|tar -xzf - %7ss cpu %6ss (%4.0f%%)\n' "$IT" "$ICT" "$(calcola "100 * $ICT / $IT")"
  printf '           rapporto noi/pipeline %s (obiettivo <= 0.5)\n' "$(calcola "$IP / $IT")"
done
