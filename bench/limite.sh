#!/usr/bin/env bash
# Export and import against the shell pipelines, in one run, on two trees:
#   piccoli  a copy of /usr/share (tens of thousands of small files, ~1 GB)
#   grandi   a few large files (~1 GB: slices of a tar of /usr/lib, random data)
# For each tree, with a warm cache:
#   export   parvex --esporta --completo --password   vs  tar -cf - | pigz -1 | age -p
#            once with the archives in memory, once on disk: there the program
#            syncs its archive and the pipeline is followed by `sync` of its
#            file, in the measured time of each, as a user would need to
#            trust the archive
#   size     the archive                               vs  tar -cf - | gzip -1 (same tree)
#   import   bench_import (one read: opening + extraction) vs  age -d | tar -xzf -
#            (in memory)
# with peak memory and processor use (user + system time over wall time) of
# each command, and beside it the fraction of the machine that is (processor
# time over wall time times cores): how far a figure is from the limit.
# Each encrypted export and import costs one scrypt derivation at the
# archive's work factor, which the program chooses on this PC by timing
# (the pipeline's age -p always uses 18): beside each tree, the factor of
# the archive kept and the time of one derivation at it and at 18
# (bench_age with nothing to encrypt), a floor that no thread can lower.
# The reference age reads passphrases from a terminal only: it runs through
# scripts/age_pty.py.
# The machine comes first: processor, vector width, the single-thread speed
# of ISA-L's `igzip -1` on the large tree, cores and load, so that a figure
# can be read beside the machine it came from.
# In memory means /dev/shm when there is one (USCITA to choose); on disk a
# folder under build/ (DISCO to choose), on the disk of the repository.
#   bench/limite.sh            GIRI=3 for more runs (best is kept);
#                              BUILD=folder for other binaries (a build kept from before)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build/linux}
CACHE="${TMPDIR:-/tmp}/parvex-bench-limite"
if [ -z "${USCITA:-}" ] && [ -d /dev/shm ]; then USCITA=/dev/shm/parvex-bench-limite; fi
USCITA=${USCITA:-$CACHE/memoria}
DISCO=${DISCO:-$PWD/build/parvex-bench-limite-disco}
PW="password-di-prova"
GIRI=${GIRI:-2}
mkdir -p "$CACHE" "$USCITA" "$DISCO"
trap 'rm -rf "$USCITA" "$DISCO"' EXIT

for t in gzip pigz age tar sync /usr/bin/time python3; do
  command -v "$t" >/dev/null || { echo "manca $t (scripts/installa-dipendenze.sh)"; exit 1; }
done
if [ "$BUILD" = build/linux ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target parvex bench_import bench_age >/dev/null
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
carico() { cut -d' ' -f1-3 /proc/loadavg; }

# $OUT is where the function of a run writes: a fresh folder under $USCITA or $DISCO.
export_parvex() {  # $1 tree
  /usr/bin/time -v -o "$CACHE/t.txt" "$BUILD/parvex" --completo --password "$PW" --esporta "$OUT" \
    --radici "$CACHE/$1" > /dev/null
  mv "$OUT"/*.age "$OUT/$1.age"
}

export_tubo() {  # $1 tree; SINCRONIA=1: then `sync` of the archive
  rm -f "$CACHE/tubo" "$CACHE"/tp*.txt && mkfifo "$CACHE/tubo"
  ( /usr/bin/time -v -o "$CACHE/tp1.txt" tar -cf - -C "$CACHE" "$1" |
    /usr/bin/time -v -o "$CACHE/tp2.txt" pigz -1 > "$CACHE/tubo" ) &
  /usr/bin/time -v -o "$CACHE/tp3.txt" python3 scripts/age_pty.py --passphrase "$PW" -- \
    age -p -o "$OUT/a.age" "$CACHE/tubo" > /dev/null
  wait
  if [ "${SINCRONIA:-0}" = 1 ]; then /usr/bin/time -v -o "$CACHE/tp4.txt" sync "$OUT/a.age"; fi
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

# Runs "$2 $1" GIRI times writing into a fresh folder under $3; sets T (best
# wall time), C (processor seconds of that run), M (peak MiB of that run,
# parvex only), F (the import's phases), L (the load when that run began),
# and keeps that run's archive (when it wrote one) as $3/$1.age.
misura() {  # $1 tree, $2 function, $3 folder
  T=""; C=""; M=""; F=""; L=""
  for giro in $(seq "$GIRI"); do
    # What the previous run left is removed outside the measured time.
    OUT="$3/uscita"
    rm -rf "$OUT" && mkdir -p "$OUT"
    sync
    local t0 t1 s carico_ora
    carico_ora=$(carico)
    t0=$(ora); "$2" "$1"; t1=$(ora)
    s=$(calcola "$t1 - $t0")
    if [ "$(minimo "$T" "$s")" = "$s" ]; then
      T=$s; L=$carico_ora
      if [ -f "$OUT/$1.age" ]; then mv "$OUT/$1.age" "$3/$1.age"; fi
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
  rm -rf "$3/uscita"
}

# The work factor in an archive's header (its second line, the scrypt stanza).
fattore_di() { head -c 200 "$1" | sed -n '2s/^-> scrypt [^ ]* \([0-9]*\)$/\1/p'; }
# The best of GIRI timings of one derivation at work factor $1.
derivazione() {
  local migliore="" t0 t1 s
  for giro in $(seq "$GIRI"); do
    t0=$(ora); "$BUILD/bench/bench_age" "$PW" "$1" < /dev/null > /dev/null; t1=$(ora)
    s=$(calcola "$t1 - $t0")
    migliore=$(minimo "$migliore" "$s")
  done
  echo "$migliore"
}

# The machine.
MODELLO=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
if grep -qw avx512f /proc/cpuinfo; then VETTORI="512 bit (avx512f)"
elif grep -qw avx2 /proc/cpuinfo; then VETTORI="256 bit (avx2, senza avx512f)"
else VETTORI="128 bit (senza avx2)"; fi
echo "processore: ${MODELLO:-sconosciuto}; unità vettoriali: $VETTORI; $(nproc) core"
tar -cf - -C "$CACHE" grandi > "$USCITA/grandi.tar"
if command -v igzip >/dev/null; then
  IG=""; IGC=""
  for giro in $(seq "$GIRI"); do
    t0=$(ora); /usr/bin/time -v -o "$CACHE/t.txt" igzip -1 -c "$USCITA/grandi.tar" > /dev/null; t1=$(ora)
    s=$(calcola "$t1 - $t0")
    if [ "$(minimo "$IG" "$s")" = "$s" ]; then IG=$s; IGC=$(cpu_di "$CACHE/t.txt"); fi
  done
  rm -f "$CACHE/t.txt"
  MB=$(calcola "$(stat -c %s "$USCITA/grandi.tar") / 1000000")
  printf 'igzip -1 su un thread: %.0f MB/s (%.0f MB/s di processore; albero grandi, %s s)\n' \
    "$(calcola "$MB / $IG")" "$(calcola "$MB / $IGC")" "$IG"
else
  echo "igzip -1 su un thread: igzip non installato (pacchetto isal, scripts/installa-dipendenze.sh)"
fi
rm -f "$USCITA/grandi.tar"
echo "carico: $(carico); migliore di $GIRI giri; memoria: $USCITA; disco: $DISCO ($(stat -f -c %T "$DISCO"))"

CORE=$(nproc)
# Processor use of a run ($1 wall time, $2 processor time): the percentage
# of one core, and the fraction of the machine's cores.
uso() { printf '%4.0f%%, %.2f della macchina' "$(calcola "100 * $2 / $1")" "$(calcola "$2 / ($1 * $CORE)")"; }

riga() {  # $1 what, $2 time, $3 cpu, $4 memory (parvex only)
  if [ -n "$4" ]; then
    printf '           %-28s %7ss cpu %6ss (%s) memoria %4s MiB\n' "$1" "$2" "$3" "$(uso "$2" "$3")" "$4"
  else
    printf '           %-28s %7ss cpu %6ss (%s)\n' "$1" "$2" "$3" "$(uso "$2" "$3")"
  fi
}

for albero in piccoli grandi; do
  # The goals: the export in memory against its pipeline (at least), the
  # import against its pipeline (at most).
  if [ "$albero" = piccoli ]; then OBIETTIVO_ESPORTA=4; OBIETTIVO_IMPORTA=0.20; else OBIETTIVO_ESPORTA=7; OBIETTIVO_IMPORTA=0.12; fi
  tar -cf - -C "$CACHE" "$albero" > /dev/null  # warm the cache
  FILE=$(find "$CACHE/$albero" -type f | wc -l)
  MIB=$(( $(du -sb "$CACHE/$albero" | cut -f1) / 1048576 ))
  misura "$albero" export_parvex "$USCITA"; EP=$T; ECP=$C; EMP=$M; ELP=$L
  misura "$albero" export_tubo "$USCITA";   ET=$T; ECT=$C; ELT=$L
  misura "$albero" export_parvex "$DISCO"; DP=$T; DCP=$C; DMP=$M; DLP=$L
  SINCRONIA=1 misura "$albero" export_tubo "$DISCO"; DT=$T; DCT=$C; DLT=$L
  rm -f "$DISCO/$albero.age"
  GZ=$(tar -cf - -C "$CACHE" "$albero" | gzip -1 | wc -c)
  NOSTRO=$(stat -c %s "$USCITA/$albero.age")
  FATTORE=$(fattore_di "$USCITA/$albero.age")
  D_NOSTRA=$(derivazione "$FATTORE"); D_18=$(derivazione 18)
  misura "$albero" import_parvex "$USCITA"; IP=$T; ICP=$C; IMP=$M; IF=$F; ILP=$L
  misura "$albero" import_tubo "$USCITA";   IT=$T; ICT=$C; ILT=$L
  rm -f "$USCITA/$albero.age"
  echo
  echo "== $albero: $FILE file, $MIB MiB"
  printf '  chiave   fattore di lavoro dell'"'"'archivio tenuto %s (%s MiB): una derivazione %s s; a 18 (age -p): %s s\n' \
    "$FATTORE" "$(( 1 << (FATTORE - 10) ))" "$D_NOSTRA" "$D_18"
  echo "  esporta  in memoria (carico all'inizio: parvex $ELP, pipeline $ELT)"
  riga "parvex" "$EP" "$ECP" "$EMP"
  riga "tar|pigz -1|age -p" "$ET" "$ECT" ""
  printf '           rapporto %s (obiettivo >= %s), memoria < 512 MiB\n' "$(calcola "$ET / $EP")" "$OBIETTIVO_ESPORTA"
  echo "  esporta  su disco, sincronizzato (carico all'inizio: parvex $DLP, pipeline $DLT)"
  riga "parvex" "$DP" "$DCP" "$DMP"
  riga "tar|pigz -1|age -p; sync" "$DT" "$DCT" ""
  printf '           rapporto %s (obiettivo >= 2.5)\n' "$(calcola "$DT / $DP")"
  printf '  misura   archivio %s B, gzip -1 %s B: %+.2f%% (obiettivo <= +1%%)\n' "$NOSTRO" "$GZ" \
    "$(calcola "100 * ($NOSTRO - $GZ) / $GZ")"
  echo "  importa  in memoria (carico all'inizio: parvex $ILP, pipeline $ILT)"
  riga "parvex" "$IP" "$ICP" "$IMP"
  printf '           fasi: %s\n' "$IF"
  riga "age -d|tar -xzf -" "$IT" "$ICT" ""
  printf '           rapporto noi/pipeline %s (obiettivo <= %s), memoria < 512 MiB\n' "$(calcola "$IP / $IT")" "$OBIETTIVO_IMPORTA"
done
echo
echo "carico alla fine: $(carico)"
