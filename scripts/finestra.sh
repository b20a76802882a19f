#!/usr/bin/env bash
# Installs what is missing, builds the program with its page and opens the
# window on this desktop (a start without a command-line mode).
#   scripts/finestra.sh [ARCHIVIO]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/installa-dipendenze.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target parvex >/dev/null
exec build/linux/parvex "$@"
