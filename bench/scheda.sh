#!/usr/bin/env bash
# Page benchmark: the card of an archive of 200,000 files, built on the open
# and restore screens in headless Chromium against parvex-ponte. It reports the longest task the page runs from the press of
# the button to the card (the page must stay responsive: no task over
# 200 ms), against one JSON.parse of the same answer in the same page, the
# plain way of reading it.
#
#   bash bench/scheda.sh [files]
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-200000}
B=build/linux
for f in "$B/parvex" "$B/parvex-ponte" ui/dist/index.html; do
  [ -e "$f" ] || { echo "build first: cmake --build --preset linux ($f is missing)" >&2; exit 1; }
done
lavoro=$(mktemp -d "${TMPDIR:-/tmp}/bench-scheda.XXXXXX")
trap 'rm -rf "$lavoro"' EXIT
python3 - "$lavoro/progetto" "$N" <<'PY'
import os, sys
base, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(base, f"cartella_{i // 500:04d}")
    if i % 500 == 0: os.makedirs(d, exist_ok=True)
    open(os.path.join(d, f"file_numero_{i % 500:04d}.txt"), "w").close()
PY
mkdir -p "$lavoro/archivi"
"$B/parvex" --esporta "$lavoro/archivi" --completo --nome grande --radici "$lavoro/progetto" >/dev/null 2>&1
node bench/scheda.mjs "$(ls "$lavoro"/archivi/grande_*.tar.gz)"
