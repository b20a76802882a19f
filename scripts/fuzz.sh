#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# short fixed time from its seed corpus in fuzz/corpus/; fails on any finding.
# FUZZ_SECONDI sets the time per target (default 25: six targets, two at a
# time, within about four minutes with the build).
set -euo pipefail
cd "$(dirname "$0")/.."
secondi="${FUZZ_SECONDI:-25}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-2}"
uscite="$(mktemp -d "${TMPDIR:-/tmp}/parvex-fuzz.XXXXXX")"
trap 'rm -rf "$uscite"' EXIT
esito=0
esegui() {
  local nome="$1" lavoro="$uscite/$1"
  mkdir -p "$lavoro/corpus"
  cp -r "fuzz/corpus/$nome/." "$lavoro/corpus/" 2>/dev/null || true
  if (cd "$lavoro" && "$OLDPWD/build/fuzz/fuzz/fuzz_$nome" -max_total_time="$secondi" -print_final_stats=1 -rss_limit_mb=2048 \
        -max_len=65536 -timeout=20 corpus >log 2>&1); then
    echo "fuzz $nome: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$lavoro/log" | grep -o '[0-9]*$' || echo '?') esecuzioni, nessun problema"
  else
    echo "fuzz $nome: PROBLEMA"; tail -40 "$lavoro/log"; ls "$lavoro"/crash-* "$lavoro"/leak-* "$lavoro"/timeout-* 2>/dev/null || true
    return 1
  fi
}
nomi=(manifesto tar gzip age registro progetto)
for ((i = 0; i < ${#nomi[@]}; i += 2)); do
  esegui "${nomi[i]}" & a=$!
  b=
  if ((i + 1 < ${#nomi[@]})); then esegui "${nomi[i+1]}" & b=$!; fi
  wait "$a" || esito=1
  if [[ -n "$b" ]]; then wait "$b" || esito=1; fi
done
exit "$esito"
