#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job on the
# folders given (the current folder when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/installa-dipendenze.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target parvex >/dev/null
if [ "$#" -eq 0 ]; then set -- "$PWD"; fi
exec build/linux/parvex "$@"
