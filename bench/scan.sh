#!/usr/bin/env bash
# Times the analysis of one large project against the pair of peer tools that
# read the same things: `git status --ignored --porcelain` plus `du -s`.
#
# The tree (about 200,000 files: tracked sources, a large ignored
# node_modules, build output, generated media and a mirror copy) is made once
# and kept in a temporary folder. The two sides run in turns on a warm cache;
# the best time of each side is compared. Target: the scan within 1.5 times the pair.
set -euo pipefail
cd "$(dirname "$0")/.."

ALBERO_BASE="${PARVEX_BENCH_CARTELLA:-${TMPDIR:-/tmp}/parvex-bench-scan}"
ALBERO="$ALBERO_BASE/progetto"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1

if [ ! -f "$ALBERO_BASE/pronto" ]; then
  echo "making the tree in $ALBERO (once)..." >&2
  rm -rf "$ALBERO_BASE"
  mkdir -p "$ALBERO"
  python3 - "$ALBERO" <<'PY'
import os, sys
radice = sys.argv[1]
def scrivi(p, n):
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(b"x" * n)
# 20,000 tracked sources in 2,000 folders.
for d in range(2000):
    for f in range(10):
        scrivi(f"{radice}/src/m{d // 100}/p{d}/f{f}.ts", 200 + f)
scrivi(f"{radice}/package.json", 50)
scrivi(f"{radice}/tools/build.py", 50)
with open(f"{radice}/.gitignore", "w") as g:
    g.write("node_modules/\nbuild/\noutput/\nbackup/\n.env\n__pycache__/\n")
# 150,000 files in node_modules, 15,000 folders.
for d in range(15000):
    for f in range(10):
        scrivi(f"{radice}/node_modules/pkg{d // 50}/lib{d}/f{f}.js", 100)
# Build output, media, a mirror copy, a secret, Python caches.
for d in range(1500):
    for f in range(10):
        scrivi(f"{radice}/build/c{d // 100}/o{d}/f{f}.o", 300)
for d in range(1000):
    for f in range(10):
        scrivi(f"{radice}/output/v{d}/frame{f}.png", 400)
for d in range(500):
    for f in range(10):
        scrivi(f"{radice}/backup/src/m{d // 100}/p{d}/f{f}.ts", 200 + f)
scrivi(f"{radice}/.env", 30)
for d in range(20):
    scrivi(f"{radice}/tools/t{d}/__pycache__/m.pyc", 500)
PY
  git -C "$ALBERO" init -q
  git -C "$ALBERO" add -A
  git -C "$ALBERO" -c user.name=bench -c user.email=bench@example.org commit -qm sorgenti
  touch "$ALBERO_BASE/pronto"
fi
echo "files in the tree: $(find "$ALBERO" -type f -not -path '*/.git/*' | wc -l)" >&2

# The program's own scan when it answers (after the command line is wired),
# else the benchmark program that calls the same analysis.
[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target bench_scan >/dev/null
SCAN=(build/linux/bench/bench_scan)
vuota=$(mktemp -d)
if [ -x build/linux/parvex ] && build/linux/parvex --scan "$vuota" >/dev/null 2>&1; then
  SCAN=(build/linux/parvex --scan)
fi
rmdir "$vuota"
echo "scan: ${SCAN[*]}" >&2

adesso() { date +%s%N; }
durata() {  # nanoseconds taken by "$@"
  local t0 t1
  t0=$(adesso); "$@" >/dev/null; t1=$(adesso)
  echo $((t1 - t0))
}
coppia() {
  git -C "$ALBERO" status --ignored --porcelain >/dev/null
  du -s "$ALBERO" >/dev/null
}

"${SCAN[@]}" "$ALBERO" >/dev/null  # warm the cache
coppia
# Interleaved rounds, best of each side: other load on the machine hits both.
giri="${PARVEX_BENCH_GIRI:-5}"
best_scan="" best_pari=""
for _ in $(seq "$giri"); do
  d=$(durata "${SCAN[@]}" "$ALBERO")
  if [ -z "$best_scan" ] || [ "$d" -lt "$best_scan" ]; then best_scan=$d; fi
  d=$(durata coppia)
  if [ -z "$best_pari" ] || [ "$d" -lt "$best_pari" ]; then best_pari=$d; fi
done
awk -v s="$best_scan" -v p="$best_pari" 'BEGIN {
  printf "scan %.3f s; git status --ignored + du -s %.3f s; ratio %.2f (target <= 1.50)\n", s / 1e9, p / 1e9, s / p
}'
