#!/usr/bin/env bash
# Runs every test: installs what is missing, builds natively and for Windows,
# runs the native suite, the Windows suite under wine, the page's unit and
# browser tests, the Windows window (parvex.exe under wine, its page in
# Chromium), and each fuzz target for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installa-dipendenze.sh

jobs=$(nproc)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# A fresh wine prefix for this run, made once before the tests start.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/parvex-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# A prefix left half made (a loaded machine can stop wineboot short) makes
# every Windows test fail at once: it is made again, once.
for prova in 1 2; do
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  [ -f "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ] && break
  echo "prefisso di wine incompleto, rifatto (tentativo $prova)"
  rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
done

echo "== test nativi (Linux)"
ctest --preset linux
echo "== test Windows (wine)"
ctest --preset windows
echo "== test della pagina (vitest)"
(cd ui && npm test --silent)
echo "== test della pagina nel browser (chromium, parvex-ponte)"
(cd ui && npm run build --silent)
(cd ui && node test/browser/esegui.mjs)
echo "== la finestra Windows (parvex.exe sotto wine, chromium)"
(cd ui && node test/finestra_windows/esegui.mjs)
echo "== fuzz (clang, libFuzzer, ASan, UBSan)"
bash scripts/fuzz.sh
