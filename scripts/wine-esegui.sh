#!/usr/bin/env bash
# Runs a Windows test program under wine in a prefix made for this run.
set -u
if [ -z "${WINEPREFIX:-}" ]; then
  base="${TMPDIR:-/tmp}/parvex-wine-$(id -u)"
  mkdir -p "$base"
  export WINEPREFIX="$base/prefisso"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
