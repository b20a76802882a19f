#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# short fixed time from its seed corpus in fuzz/corpus/ (with fuzz/NAME.dict
# when there is one); fails on any finding, and then shows its log and keeps
# the input that caused it in build/fuzz/trovati/.
# FUZZ_SECONDI sets the time per target (default 25), FUZZ_PARALLELI how many
# run at once (default 4): fourteen targets in about two minutes; FUZZ_JOBS
# how many compilers the build runs at once (default 4); PARVEX_WERROR=ON
# makes the build's warnings errors.
#   bash scripts/fuzz.sh [costruisci|esegui]   only the build, or only the runs
set -euo pipefail
cd "$(dirname "$0")/.."
fase="${1:-}"
secondi="${FUZZ_SECONDI:-25}"
paralleli="${FUZZ_PARALLELI:-4}"
nomi=()
for f in fuzz/*.cpp; do nomi+=("$(basename "$f" .cpp)"); done
if [[ "$fase" != esegui ]]; then
  cmake --preset fuzz ${PARVEX_WERROR:+-DPARVEX_WERROR="$PARVEX_WERROR"} >/dev/null
  cmake --build --preset fuzz -j "${FUZZ_JOBS:-4}" --target "${nomi[@]/#/fuzz_}"
fi
if [[ "$fase" == costruisci ]]; then exit 0; fi
uscite="$(mktemp -d "${TMPDIR:-/tmp}/parvex-fuzz.XXXXXX")"
trap 'rm -rf "$uscite"' EXIT
trovati="$PWD/build/fuzz/trovati"

esegui() {
  local nome="$1" lavoro="$uscite/$1" opzioni=()
  mkdir -p "$lavoro/corpus"
  cp -r "fuzz/corpus/$nome/." "$lavoro/corpus/" 2>/dev/null || true
  if [[ -f "fuzz/$nome.dict" ]]; then opzioni+=("-dict=$PWD/fuzz/$nome.dict"); fi
  # The target's own temporary files go into its folder, removed at the end
  # (a timed libFuzzer run ends without the exit handlers).
  if (cd "$lavoro" && TMPDIR="$lavoro" "$OLDPWD/build/fuzz/fuzz/fuzz_$nome" -max_total_time="$secondi" -print_final_stats=1 \
        -rss_limit_mb=2048 -max_len=65536 -timeout=20 "${opzioni[@]}" corpus >log 2>&1); then
    echo "fuzz $nome: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$lavoro/log" | grep -o '[0-9]*$' || echo '?') esecuzioni, nessun problema"
  else
    echo "fuzz $nome: PROBLEMA"
    tail -40 "$lavoro/log"
    mkdir -p "$trovati"
    for f in "$lavoro"/crash-* "$lavoro"/leak-* "$lavoro"/timeout-* "$lavoro"/oom-* "$lavoro"/slow-unit-*; do
      [[ -e "$f" ]] || continue
      cp "$f" "$trovati/$nome-$(basename "$f")"
      echo "ingresso: $trovati/$nome-$(basename "$f")"
    done
    return 1
  fi
}

esito=0
attivi=()
for nome in "${nomi[@]}"; do
  esegui "$nome" & attivi+=($!)
  if ((${#attivi[@]} >= paralleli)); then
    wait "${attivi[0]}" || esito=1
    attivi=("${attivi[@]:1}")
  fi
done
for p in "${attivi[@]}"; do wait "$p" || esito=1; done
exit "$esito"
