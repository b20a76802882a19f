#!/usr/bin/env bash
# Export, import and inspection against the shell pipelines, in one run, on
# three trees:
#   milione  MILIONE files of ~100 B (1,000,000 unless told) in folders of
#            100, made by the bench for the run (see below)
#   piccoli  a copy of /usr/share (tens of thousands of small files, ~1 GB)
#   grandi   a few large files (~1 GB: slices of a tar of /usr/lib, random data)
# For each tree, with a warm cache, plain (no password) and encrypted:
#   export   parvex --esporta --completo [--password]  vs  tar -cf - | pigz -1 [| age -p]
#            once with the archives in memory, once on disk: there the program
#            syncs its archive and the pipeline is followed by `sync` of its
#            file, in the measured time of each, as a user would need to
#            trust the archive
#   size     the archive                               vs  tar -cf - | gzip -1 (same tree)
#   import   bench_import (one read: opening + extraction) vs  [age -d |] tar -xzf -
#            (in memory)
#   inspect  parvex --ispeziona of the plain archive (its index read whole)
# with peak memory, processor time and, beside it, the system's share of it
# for each command, and the fraction of the machine that is (processor
# time over wall time times cores): how far a figure is from the limit.
# Each encrypted export and import costs one scrypt derivation at the
# archive's work factor, which the program chooses on this PC by timing
# (the pipeline's age -p always uses 18): beside each tree, the factor of
# the archive kept and the time of one derivation at it and at 18
# (bench_age with nothing to encrypt), a floor that no thread can lower;
# the encrypted rows are held to the plain ones plus that floor.
# Each goal is printed beside its figure, so that the distance to each
# reads off one run.
# The reference age reads passphrases from a terminal only: it runs through
# scripts/age_pty.py.
# The machine comes first: processor, vector width, the single-thread speed
# of ISA-L's `igzip -1` on the large tree, cores and load, so that a figure
# can be read beside the machine it came from.
# In memory means /dev/shm when there is one (USCITA to choose); on disk a
# folder under build/ (DISCO to choose), on the disk of the repository.
# The tree of a million files takes about 10 KiB of memory a file in
# /dev/shm with the copy an import makes of it: it is made there when the
# free memory (MemAvailable) and /dev/shm hold that and 1 GiB more, else in
# a folder on disk beside DISCO (then its imports are on disk too). Every
# tree, copy and archive of the run is removed at the end, however the run
# ends (interrupted or killed with a signal that can be caught).
#   bench/limite.sh            GIRI=3 for more runs (best is kept);
#                              BUILD=folder for other binaries (a build kept from before);
#                              MILIONE=30000 ALBERI=milione for a run of a minute
#                              (ALBERI: the trees to run, of "milione piccoli grandi")
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build/linux}
CACHE="${TMPDIR:-/tmp}/parvex-bench-limite"
if [ -z "${USCITA:-}" ] && [ -d /dev/shm ]; then USCITA=/dev/shm/parvex-bench-limite; fi
USCITA=${USCITA:-$CACHE/memoria}
DISCO=${DISCO:-$PWD/build/parvex-bench-limite-disco}
PW="password-di-prova"
GIRI=${GIRI:-2}
MILIONE=${MILIONE:-1000000}
ALBERI=${ALBERI:-milione piccoli grandi}
# Where the million files go (SEDE_MILIONE) and where their imports are
# written (USCITA_MILIONE), chosen below.
SEDE_MILIONE=""
USCITA_MILIONE=""
pulisci() {
  rm -rf "$USCITA" "$DISCO" "$CACHE" ${SEDE_MILIONE:+"$SEDE_MILIONE"}
}
trap pulisci EXIT
# A signal ends the run through its exit, so that the trap above removes
# what it made.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir -p "$CACHE" "$USCITA" "$DISCO"

for t in gzip pigz age tar sync /usr/bin/time python3; do
  command -v "$t" >/dev/null || { echo "manca $t (scripts/installa-dipendenze.sh)"; exit 1; }
done
if [ "$BUILD" = build/linux ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target parvex bench_import bench_age >/dev/null
fi

vuole() { [[ " $ALBERI " == *" $1 "* ]]; }

if vuole piccoli && [ ! -d "$CACHE/piccoli" ]; then
  echo "== albero di file piccoli: copia di /usr/share"
  rm -rf "$CACHE/piccoli.tmp" && mkdir -p "$CACHE/piccoli.tmp"
  cp -a /usr/share "$CACHE/piccoli.tmp/share" 2>/dev/null || true
  mv "$CACHE/piccoli.tmp" "$CACHE/piccoli"
fi
if vuole grandi && [ ! -d "$CACHE/grandi" ]; then
  echo "== albero di file grandi"
  rm -rf "$CACHE/grandi.tmp" && mkdir -p "$CACHE/grandi.tmp"
  tar -cf - -C / usr/lib 2>/dev/null | head -c 900M > "$CACHE/librerie.tar" || true
  split -n 4 -d "$CACHE/librerie.tar" "$CACHE/grandi.tmp/librerie-"
  rm -f "$CACHE/librerie.tar"
  head -c 100M /dev/urandom > "$CACHE/grandi.tmp/casuale.bin"
  mv "$CACHE/grandi.tmp" "$CACHE/grandi"
fi
if vuole milione; then
  # The tree and one import of it: a page and an inode of /dev/shm per file
  # each, about 10 KiB a file together, and 1 GiB more for everything else.
  SERVE_KIB=$(( MILIONE * 10 + 1048576 ))
  LIBERA_KIB=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  SHM_KIB=$( (df -k --output=avail /dev/shm 2>/dev/null || echo x 0) | tail -1)
  if [ -d /dev/shm ] && [ "${LIBERA_KIB:-0}" -ge "$SERVE_KIB" ] && [ "${SHM_KIB:-0}" -ge "$SERVE_KIB" ]; then
    SEDE_MILIONE=/dev/shm/$(basename "$USCITA")-milione
    USCITA_MILIONE=$USCITA
  else
    echo "== memoria libera $(( ${LIBERA_KIB:-0} / 1024 )) MiB, ne servono $(( SERVE_KIB / 1024 )): albero di $MILIONE file su disco"
    SEDE_MILIONE=$PWD/build/parvex-bench-limite-milione
    USCITA_MILIONE=$DISCO
  fi
  echo "== albero di $MILIONE file di ~100 B in $SEDE_MILIONE"
  rm -rf "$SEDE_MILIONE" && mkdir -p "$SEDE_MILIONE"
  # Folders of 100 files, under about the square root of their count of
  # folders above them (10,000 folders in 100 at a million files); each
  # file's bytes its own, so that the compressor has text to work on.
  python3 - "$SEDE_MILIONE/milione" "$MILIONE" <<'PY'
import os, sys
radice, quanti = sys.argv[1], int(sys.argv[2])
cartelle = max(1, quanti // 100)
sopra = max(1, int(cartelle ** 0.5))
n = 0
for c in range(cartelle):
    d = os.path.join(radice, "c%03d" % (c % sopra), "s%05d" % c)
    os.makedirs(d, exist_ok=True)
    for k in range(quanti // cartelle + (1 if c < quanti % cartelle else 0)):
        dati = (b"riga %d del file %d nella cartella %d\n" % (k, n, c)) * 3
        fd = os.open(os.path.join(d, "f%03d.txt" % k), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, dati[:100])
        os.close(fd)
        n += 1
PY
fi
# The folder that holds tree $1, and the one its imports are written into.
sede() { if [ "$1" = milione ]; then echo "$SEDE_MILIONE"; else echo "$CACHE"; fi; }
uscita_import() { if [ "$1" = milione ]; then echo "$USCITA_MILIONE"; else echo "$USCITA"; fi; }

ora() { date +%s.%N; }
calcola() { awk "BEGIN { printf \"%.3f\", $1 }"; }
minimo() { if [ -z "$1" ] || [ "$(calcola "($2 < $1) ? 1 : 0")" = 1.000 ]; then echo "$2"; else echo "$1"; fi; }
massimo() { if [ "$(calcola "($2 > $1) ? 1 : 0")" = 1.000 ]; then echo "$2"; else echo "$1"; fi; }
# Processor use of the last command measured by /usr/bin/time -o $CACHE/t.txt
# (for a pipeline the summed figures of its processes, in $CACHE/t*.txt):
# user + system time, and the system time alone.
cpu_di() {
  awk -F': ' '/User time/ {u += $2} /System time/ {s += $2} END {printf "%.2f", u + s}' "$@"
}
sistema_di() { awk -F': ' '/System time/ {s += $2} END {printf "%.2f", s}' "$@"; }
memoria_di() { awk -F': ' '/Maximum resident set size/ {print int($2 / 1024)}' "$1"; }
carico() { cut -d' ' -f1-3 /proc/loadavg; }

# $OUT is where the function of a run writes: a fresh folder under $USCITA or $DISCO.
# CIFRA=1: with a password (the archive is .age), else plain (.tar.gz).
export_parvex() {  # $1 tree
  local pw=() est=tar.gz
  if [ "${CIFRA:-0}" = 1 ]; then pw=(--password "$PW"); est=age; fi
  /usr/bin/time -v -o "$CACHE/t.txt" "$BUILD/parvex" --completo "${pw[@]}" --esporta "$OUT" \
    --radici "$(sede "$1")/$1" > /dev/null
  mv "$OUT"/parvex_*."$est" "$OUT/$1.$est"
}

export_tubo() {  # $1 tree; SINCRONIA=1: then `sync` of the archive
  rm -f "$CACHE"/tp*.txt
  if [ "${CIFRA:-0}" = 1 ]; then
    rm -f "$CACHE/tubo" && mkfifo "$CACHE/tubo"
    ( /usr/bin/time -v -o "$CACHE/tp1.txt" tar -cf - -C "$(sede "$1")" "$1" |
      /usr/bin/time -v -o "$CACHE/tp2.txt" pigz -1 > "$CACHE/tubo" ) &
    /usr/bin/time -v -o "$CACHE/tp3.txt" python3 scripts/age_pty.py --passphrase "$PW" -- \
      age -p -o "$OUT/a.age" "$CACHE/tubo" > /dev/null
    wait
    rm -f "$CACHE/tubo"
  else
    /usr/bin/time -v -o "$CACHE/tp1.txt" tar -cf - -C "$(sede "$1")" "$1" |
      /usr/bin/time -v -o "$CACHE/tp2.txt" pigz -1 > "$OUT/a.tar.gz"
  fi
  if [ "${SINCRONIA:-0}" = 1 ]; then /usr/bin/time -v -o "$CACHE/tp4.txt" sync "$OUT"/a.*; fi
}

import_parvex() {  # $1 tree
  local pw="" est=tar.gz
  if [ "${CIFRA:-0}" = 1 ]; then pw=$PW; est=age; fi
  /usr/bin/time -v -o "$CACHE/t.txt" "$BUILD/bench/bench_import" "$USCITA/$1.$est" "$pw" "$OUT" > /dev/null \
    2> "$CACHE/fasi.txt"
}

import_tubo() {  # $1 tree
  rm -f "$CACHE"/tp*.txt
  if [ "${CIFRA:-0}" = 1 ]; then
    rm -f "$CACHE/tubo" && mkfifo "$CACHE/tubo"
    /usr/bin/time -v -o "$CACHE/tp1.txt" python3 scripts/age_pty.py --passphrase "$PW" -- \
      age -d -o "$CACHE/tubo" "$USCITA/$1.age" > /dev/null &
    /usr/bin/time -v -o "$CACHE/tp2.txt" tar -xzf "$CACHE/tubo" -C "$OUT"
    wait
    rm -f "$CACHE/tubo"
  else
    /usr/bin/time -v -o "$CACHE/tp2.txt" tar -xzf "$USCITA/$1.tar.gz" -C "$OUT"
  fi
}

ispeziona_parvex() {  # $1 tree
  /usr/bin/time -v -o "$CACHE/t.txt" "$BUILD/parvex" --ispeziona "$USCITA/$1.tar.gz" > /dev/null
}

# Runs "$2 $1" GIRI times writing into a fresh folder under $3; sets T (best
# wall time), C (processor seconds of that run), S (system seconds of it),
# M (peak MiB of that run, parvex only), F (the import's phases), L (the
# load when that run began), and keeps that run's archive (when it wrote
# one) as $3/$1.age or $3/$1.tar.gz.
misura() {  # $1 tree, $2 function, $3 folder
  T=""; C=""; S=""; M=""; F=""; L=""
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
      for est in age tar.gz; do
        if [ -f "$OUT/$1.$est" ]; then mv "$OUT/$1.$est" "$3/$1.$est"; fi
      done
      if [ -s "$CACHE/t.txt" ] && [[ "$2" == *parvex ]]; then
        C=$(cpu_di "$CACHE/t.txt"); S=$(sistema_di "$CACHE/t.txt"); M=$(memoria_di "$CACHE/t.txt")
        if [ "$2" = import_parvex ]; then
          F=$(awk '$2 ~ /^[0-9.]+$/ && $3 == "s" {printf "%s%s %s s", (n++ ? ", " : ""), $1, $2}' "$CACHE/fasi.txt")
        fi
      else
        C=$(cpu_di "$CACHE"/tp*.txt); S=$(sistema_di "$CACHE"/tp*.txt)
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
if ! vuole grandi; then
  echo "igzip -1 su un thread: non misurato (albero grandi non richiesto)"
elif command -v igzip >/dev/null; then
  tar -cf - -C "$CACHE" grandi > "$USCITA/grandi.tar"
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
  rm -f "$USCITA/grandi.tar"
else
  echo "igzip -1 su un thread: igzip non installato (pacchetto isal, scripts/installa-dipendenze.sh)"
fi
echo "carico: $(carico); migliore di $GIRI giri; memoria: $USCITA; disco: $DISCO ($(stat -f -c %T "$DISCO"))"

CORE=$(nproc)
# Processor use of a run ($1 wall time, $2 processor time): the percentage
# of one core, and the fraction of the machine's cores.
uso() { printf '%4.0f%%, %.2f della macchina' "$(calcola "100 * $2 / $1")" "$(calcola "$2 / ($1 * $CORE)")"; }

riga() {  # $1 what, $2 time, $3 cpu, $4 system, $5 memory (parvex only)
  printf '           %-28s %7ss cpu %6ss di cui sistema %6ss (%s)' "$1" "$2" "$3" "$4" "$(uso "$2" "$3")"
  if [ -n "$5" ]; then printf ' memoria %4s MiB' "$5"; fi
  printf '\n'
}
# "sì" or "NO": whether the condition $1 (an awk expression) holds.
tiene() { if [ "$(calcola "($1) ? 1 : 0")" = 1.000 ]; then echo "sì"; else echo "NO"; fi; }
# regola_cifratura ENCRYPTED PLAIN: the encrypted export's time against its
# rule, at most 1.1 times the larger of the plain export and one derivation,
# plus 0.05 s.
regola_cifratura() {
  local tetto
  tetto=$(calcola "1.1 * $(massimo "$2" "$D_NOSTRA") + 0.05")
  printf '           la cifratura: %s s, al più 1.1 x max(senza password %s s, derivazione %s s) + 0.05 = %s s: %s\n' \
    "$1" "$2" "$D_NOSTRA" "$tetto" "$(tiene "$1 <= $tetto")"
}
# A ratio against its goal: $1 what, $2 ratio, $3 ">=" or "<=", $4 goal ("" none).
rapporto() {
  if [ -z "$4" ]; then printf '           %s %s\n' "$1" "$2"
  else printf '           %s %s (obiettivo %s %s: %s)\n' "$1" "$2" "$3" "$4" "$(tiene "$2 $3 $4")"; fi
}
# Peak memory against its bound: $1 MiB, $2 bound.
limite_memoria() { printf '           memoria %s MiB (obiettivo <= %s MiB: %s)\n' "$1" "$2" "$(tiene "$1 <= $2")"; }

for albero in $ALBERI; do
  # The goals, "" where there is none: the plain export in memory and on
  # disk against its pipeline (at least), with its peak memory; the plain
  # import against its pipeline (at most), with its peak; the inspection's
  # time; the encrypted export in memory and on disk, and the encrypted
  # import, against theirs. The encrypted runs' memory has no bound of its
  # own: the derivation alone takes 2^(factor - 10) MiB.
  case "$albero" in
    milione) G_SM=4; G_SD=""; G_MS=400; G_IS=0.4; G_MI=300; G_ISP=0.5; G_CM=""; G_CD=""; G_IC="" ;;
    piccoli) G_SM=""; G_SD=6; G_MS=""; G_IS=0.12; G_MI=""; G_ISP=""; G_CM=4; G_CD=2.5; G_IC=0.20 ;;
    grandi)  G_SM=""; G_SD=""; G_MS=""; G_IS=""; G_MI=""; G_ISP=""; G_CM=7; G_CD=2.5; G_IC=0.12 ;;
    *) echo "albero sconosciuto: $albero"; exit 2 ;;
  esac
  SEDE=$(sede "$albero")
  UI=$(uscita_import "$albero")
  tar -cf - -C "$SEDE" "$albero" > /dev/null  # warm the cache
  FILE=$(find "$SEDE/$albero" -type f | wc -l)
  MIB=$(( $(du -sb "$SEDE/$albero" | cut -f1) / 1048576 ))

  # Plain.
  misura "$albero" export_parvex "$USCITA"; SEP=$T; SECP=$C; SESP=$S; SEMP=$M; SELP=$L
  misura "$albero" export_tubo "$USCITA";   SET=$T; SECT=$C; SEST=$S; SELT=$L
  misura "$albero" export_parvex "$DISCO"; SDP=$T; SDCP=$C; SDSP=$S; SDMP=$M; SDLP=$L
  SINCRONIA=1 misura "$albero" export_tubo "$DISCO"; SDT=$T; SDCT=$C; SDST=$S; SDLT=$L
  rm -f "$DISCO/$albero.tar.gz"
  GZ=$(tar -cf - -C "$SEDE" "$albero" | gzip -1 | wc -c)
  SNOSTRO=$(stat -c %s "$USCITA/$albero.tar.gz")
  misura "$albero" ispeziona_parvex "$USCITA"; PP=$T; PCP=$C; PSP=$S; PMP=$M; PLP=$L
  # The imports are written where the tree is (in memory, or on disk for a
  # tree too large for the memory); the archives are read from memory.
  misura "$albero" import_parvex "$UI"; SIP=$T; SICP=$C; SISP=$S; SIMP=$M; SIF=$F; SILP=$L
  misura "$albero" import_tubo "$UI";   SIT=$T; SICT=$C; SIST=$S; SILT=$L
  rm -f "$USCITA/$albero.tar.gz"

  # Encrypted.
  export CIFRA=1
  misura "$albero" export_parvex "$USCITA"; EP=$T; ECP=$C; ESP=$S; EMP=$M; ELP=$L
  misura "$albero" export_tubo "$USCITA";   ET=$T; ECT=$C; EST=$S; ELT=$L
  misura "$albero" export_parvex "$DISCO"; DP=$T; DCP=$C; DSP=$S; DMP=$M; DLP=$L
  SINCRONIA=1 misura "$albero" export_tubo "$DISCO"; DT=$T; DCT=$C; DST=$S; DLT=$L
  rm -f "$DISCO/$albero.age"
  NOSTRO=$(stat -c %s "$USCITA/$albero.age")
  FATTORE=$(fattore_di "$USCITA/$albero.age")
  D_NOSTRA=$(derivazione "$FATTORE"); D_18=$(derivazione 18)
  misura "$albero" import_parvex "$UI"; IP=$T; ICP=$C; ISP=$S; IMP=$M; IF=$F; ILP=$L
  misura "$albero" import_tubo "$UI";   IT=$T; ICT=$C; IST=$S; ILT=$L
  rm -f "$USCITA/$albero.age"
  unset CIFRA

  echo
  echo "== $albero: $FILE file, $MIB MiB"
  echo "  senza password"
  echo "  esporta  in memoria (carico all'inizio: parvex $SELP, pipeline $SELT)"
  riga "parvex" "$SEP" "$SECP" "$SESP" "$SEMP"
  riga "tar|pigz -1" "$SET" "$SECT" "$SEST" ""
  rapporto "rapporto" "$(calcola "$SET / $SEP")" ">=" "$G_SM"
  if [ -n "$G_MS" ]; then limite_memoria "$SEMP" "$G_MS"; fi
  echo "  esporta  su disco, sincronizzato (carico all'inizio: parvex $SDLP, pipeline $SDLT)"
  riga "parvex" "$SDP" "$SDCP" "$SDSP" "$SDMP"
  riga "tar|pigz -1; sync" "$SDT" "$SDCT" "$SDST" ""
  rapporto "rapporto" "$(calcola "$SDT / $SDP")" ">=" "$G_SD"
  printf '  misura   archivio %s B, gzip -1 %s B: %+.2f%% (obiettivo <= +1%%: %s)\n' "$SNOSTRO" "$GZ" \
    "$(calcola "100 * ($SNOSTRO - $GZ) / $GZ")" "$(tiene "$SNOSTRO <= 1.01 * $GZ")"
  echo "  ispeziona (carico all'inizio: $PLP)"
  riga "parvex --ispeziona" "$PP" "$PCP" "$PSP" "$PMP"
  if [ -n "$G_ISP" ]; then printf '           obiettivo < %s s: %s\n' "$G_ISP" "$(tiene "$PP < $G_ISP")"; fi
  echo "  importa  in $UI (carico all'inizio: parvex $SILP, pipeline $SILT)"
  riga "parvex" "$SIP" "$SICP" "$SISP" "$SIMP"
  printf '           fasi: %s\n' "$SIF"
  riga "tar -xzf" "$SIT" "$SICT" "$SIST" ""
  rapporto "rapporto noi/pipeline" "$(calcola "$SIP / $SIT")" "<=" "$G_IS"
  if [ -n "$G_MI" ]; then limite_memoria "$SIMP" "$G_MI"; fi

  echo "  con password"
  printf '  chiave   fattore di lavoro dell'"'"'archivio tenuto %s (%s MiB): una derivazione %s s; a 18 (age -p): %s s\n' \
    "$FATTORE" "$(( 1 << (FATTORE - 10) ))" "$D_NOSTRA" "$D_18"
  echo "  esporta  in memoria (carico all'inizio: parvex $ELP, pipeline $ELT)"
  riga "parvex" "$EP" "$ECP" "$ESP" "$EMP"
  riga "tar|pigz -1|age -p" "$ET" "$ECT" "$EST" ""
  rapporto "rapporto" "$(calcola "$ET / $EP")" ">=" "$G_CM"
  regola_cifratura "$EP" "$SEP"
  echo "  esporta  su disco, sincronizzato (carico all'inizio: parvex $DLP, pipeline $DLT)"
  riga "parvex" "$DP" "$DCP" "$DSP" "$DMP"
  riga "tar|pigz -1|age -p; sync" "$DT" "$DCT" "$DST" ""
  rapporto "rapporto" "$(calcola "$DT / $DP")" ">=" "$G_CD"
  regola_cifratura "$DP" "$SDP"
  printf '  misura   archivio %s B, gzip -1 %s B: %+.2f%% (obiettivo <= +1%%: %s)\n' "$NOSTRO" "$GZ" \
    "$(calcola "100 * ($NOSTRO - $GZ) / $GZ")" "$(tiene "$NOSTRO <= 1.01 * $GZ")"
  echo "  importa  in $UI (carico all'inizio: parvex $ILP, pipeline $ILT)"
  riga "parvex" "$IP" "$ICP" "$ISP" "$IMP"
  printf '           fasi: %s\n' "$IF"
  riga "age -d|tar -xzf -" "$IT" "$ICT" "$IST" ""
  rapporto "rapporto noi/pipeline" "$(calcola "$IP / $IT")" "<=" "$G_IC"
  TETTO=$(calcola "$D_NOSTRA + 1.1 * $SIP + 0.05")
  printf '           la cifratura: %s s, al più derivazione %s s + 1.1 x senza password %s s + 0.05 = %s s: %s\n' \
    "$IP" "$D_NOSTRA" "$SIP" "$TETTO" "$(tiene "$IP <= $TETTO")"
done
echo
echo "carico alla fine: $(carico)"
