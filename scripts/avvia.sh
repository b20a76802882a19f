#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job: an
# export of a project folder into an archive, with its restore guide.
#   scripts/avvia.sh [CARTELLA] [DESTINAZIONE]
# CARTELLA defaults to the current folder, DESTINAZIONE to a folder beside
# it, CARTELLA-archivi (a destination inside CARTELLA is refused: every
# archive would carry the ones before it). The archive is a full,
# unencrypted one; for an encrypted smart export run
#   build/linux/parvex --esporta DEST --password PW --radici CARTELLA
set -euo pipefail
radice=$(realpath "${1:-$PWD}")
destinazione=$(realpath -m "${2:-$(dirname "$radice")/$(basename "$radice")-archivi}")
cd "$(dirname "$0")/.."
bash scripts/installa-dipendenze.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target parvex >/dev/null
exec build/linux/parvex --completo --esporta "$destinazione" --radici "$radice"
