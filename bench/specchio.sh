#!/usr/bin/env bash
# Mirror benchmark: a plain mirror of about 100,000 files (first run and a
# rerun with nothing changed) against rsync -a --delete doing the same, and
# an encrypted mirror of 200 files against the cost of its scrypt
# derivations spread over the workers. Prints the ratios (below 1 is faster).
#
#   bash bench/specchio.sh [files] [encrypted files]
set -euo pipefail
cd "$(dirname "$0")/.."
FILE=${1:-100000}
CIFRATI=${2:-200}
PROG=build/linux/bench/bench_specchio
[ -x "$PROG" ] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync missing" >&2; exit 1; }

LAVORO=$(mktemp -d "${TMPDIR:-/tmp}/bench-specchio.XXXXXX")
trap 'rm -rf "$LAVORO"' EXIT

# A tree like a project's: 100 files per folder, sizes from 0 to 16 KiB.
python3 - "$LAVORO/r" "$FILE" <<'PY'
import os, random, sys
radice, n = sys.argv[1], int(sys.argv[2])
random.seed(7)
dati = os.urandom(16384)
for i in range(n):
    cartella = os.path.join(radice, f"m{i // 10000}", f"c{(i // 100) % 100}")
    if i % 100 == 0:
        os.makedirs(cartella, exist_ok=True)
    with open(os.path.join(cartella, f"f{i}.txt"), "wb") as f:
        f.write(dati[: random.randint(0, 16384)])
PY

# Each timing starts with the disk written back, so no run pays for the
# previous one's writes.
tempo() { local t0 t1; sync; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
rapporto() { echo "scale=3; $1 / $2" | bc -l; }

mkdir -p "$LAVORO/rsync"
sync
r1=$(tempo rsync -a --delete "$LAVORO/r/" "$LAVORO/rsync/r/")
n1=$(sync; "$PROG" chiaro "$LAVORO/r" "$LAVORO/specchio" | head -1)
r2=$(tempo rsync -a --delete "$LAVORO/r/" "$LAVORO/rsync/r/")
n2=$(sync; "$PROG" chiaro "$LAVORO/r" "$LAVORO/specchio" | head -1)
echo "plain mirror of $FILE files"
printf '  first run:  parvex %6.3fs  rsync %6.3fs  ratio %s\n' "$n1" "$r1" "$(rapporto "$n1" "$r1")"
printf '  rerun:      parvex %6.3fs  rsync %6.3fs  ratio %s\n' "$n2" "$r2" "$(rapporto "$n2" "$r2")"
cmp <(cd "$LAVORO/specchio/r" && find . -type f | sort) <(cd "$LAVORO/rsync/r" && find . -type f | sort) \
  || { echo "the two mirrors differ" >&2; exit 1; }

mkdir -p "$LAVORO/c"
for i in $(seq 1 "$CIFRATI"); do head -c $((RANDOM * 2)) /dev/urandom >"$LAVORO/c/f$i.bin"; done
core=$(nproc)
lavoratori=$("$PROG" core)
d=$("$PROG" derivazione)
uscita=$(sync; "$PROG" cifrato "$LAVORO/c" "$LAVORO/cifrato" "parola d'ordine")
c=$(echo "$uscita" | sed -n 1p)
cpu=$(echo "$uscita" | sed -n 2p)
atteso=$(echo "$d * $CIFRATI / $core" | bc -l)
echo "encrypted mirror of $CIFRATI files ($core cores, $lavoratori workers, one derivation ${d}s)"
printf '  run %6.3fs  derivations/cores %6.3fs  ratio %s\n' "$c" "$atteso" "$(rapporto "$c" "$atteso")"
# Processor time per file against one derivation alone: near 1 means the
# pool adds no work of its own, and a wall ratio above it comes from cores
# the run did not get (a loaded machine).
printf '  processor time per file %6.3fs  against one derivation  ratio %s  (load %s)\n' \
  "$(echo "$cpu / $CIFRATI" | bc -l)" "$(rapporto "$(echo "$cpu / $CIFRATI" | bc -l)" "$d")" "$(cut -d' ' -f1 /proc/loadavg)"
