#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the native, Windows,
# fuzz and ThreadSanitizer trees (each once, only what its tests run, with
# warnings as errors), then runs the native suite, the Windows suite under
# wine, the page's unit and browser tests, the Windows window (parvex.exe
# under wine, its page in Chromium), each fuzz target for a short fixed time
# and the tests of the threaded code under ThreadSanitizer.
#
# Parts that do not need each other run side by side: the page's unit tests
# and the wine prefixes from the start; the native build first, with the
# Windows, fuzz and ThreadSanitizer builds beside it at a lower priority (they
# take what it leaves idle); each suite as soon as what it needs is built.
# Each part writes its output to build/prove/PART.log; the end prints the time
# of each part and the whole log of every part that failed, and the command
# then ends with 1.
# PARVEX_PROCESSI (default: the processors) sets how many compilers a build
# and how many tests a suite run at once; the builds beside the native one
# run half as many compilers each.
set -euo pipefail
set -m  # every part in a process group of its own, which an interruption ends whole
cd "$(dirname "$0")/.."

RADICE="$PWD"
REGISTRI="$RADICE/build/prove"
PROCESSI="${PARVEX_PROCESSI:-$(nproc)}"
META=$(((PROCESSI + 1) / 2))
INIZIO=$EPOCHREALTIME

mkdir -p "$REGISTRI"
rm -f "$REGISTRI"/*.log "$REGISTRI"/*.esito "$REGISTRI"/*.cpu

# Minutes and seconds of a duration in seconds.
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
# Whole seconds since the start.
trascorsi() { echo $(((${EPOCHREALTIME//[.,]/} - ${INIZIO//[.,]/}) / 1000000)); }

# Whole seconds of processor time in what `times` wrote: its second line, the
# processes the shell waited for ("1m2.345s 0m6.789s").
secondi_processore() {
  awk 'function sec(t) { sub(/s$/, "", t); split(t, p, "m"); return p[1] * 60 + p[2] }
    NR == 2 { printf "%d", sec($1) + sec($2); trovato = 1 } END { if (!trovato) printf "0" }' "$1" 2>/dev/null || echo 0
}

# parte NAME DESCRIPTION COMMAND...: runs the command with its output in
# NAME.log and records its start, end, exit code and processor time in
# NAME.esito. The command runs as a job of its own, so that `set -e` holds
# inside it.
parte() {
  local nome="$1" descrizione="$2" esito=0 da a
  shift 2
  da=$(trascorsi)
  echo "[$(mmss "$da")] $descrizione: avviata"
  ( trap 'times >"$REGISTRI/$nome.cpu"' EXIT; set -e; "$@" ) >"$REGISTRI/$nome.log" 2>&1 </dev/null &
  wait $! || esito=$?
  a=$(trascorsi)
  printf '%s\t%s\t%s\t%s\t%s\n' "$descrizione" "$da" "$a" "$esito" "$(secondi_processore "$REGISTRI/$nome.cpu")" \
    >"$REGISTRI/$nome.esito"
  if [ "$esito" -eq 0 ]; then
    echo "[$(mmss "$a")] $descrizione: ok in $(mmss $((a - da)))"
  else
    echo "[$(mmss "$a")] $descrizione: FALLITA (codice $esito) dopo $(mmss $((a - da))), registro in $REGISTRI/$nome.log"
  fi
  return "$esito"
}

# saltata NAME DESCRIPTION WHY: a part that could not run, counted as failed.
saltata() {
  local a
  a=$(trascorsi)
  echo "$3" >"$REGISTRI/$1.log"
  printf '%s\t%s\t%s\t%s\t%s\n' "$2" "$a" "$a" "non eseguita" 0 >"$REGISTRI/$1.esito"
  echo "[$(mmss "$a")] $2: non eseguita ($3)"
}

# ---------------------------------------------------------------------------
# The parts

# Every tree is built with its warnings as errors.
costruisci() {  # costruisci PRESET JOBS: what the preset's tests run
  cmake --preset "$1" -DPARVEX_WERROR=ON
  cmake --build --preset "$1" -j "$2" --target parvex_prove
}

# A build beside the native one: it takes the processors the native build
# and the suites leave idle.
in_disparte() {
  renice -n 5 -p "$BASHPID" >/dev/null
  "$@"
}

pagina_unita() { cd ui && npm test --silent; }
pagina_browser() { cd ui && PARVEX_PARTE="$1" node test/browser/esegui.mjs; }
finestra_windows() { cd ui && node test/finestra_windows/esegui.mjs; }

# A fresh wine prefix, made once before the tests that use it start. A prefix
# left half made (a loaded machine can stop wineboot short) makes every
# Windows test fail at once: it is made again, once.
prepara_prefisso() {
  local prova
  export WINEPREFIX="$1" WINEDEBUG=-all
  for prova in 1 2; do
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    [ -f "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ] && return 0
    echo "prefisso di wine incompleto, rifatto (tentativo $prova)"
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
  done
  return 1
}

con_prefisso() {  # con_prefisso PREFIX COMMAND...
  export WINEPREFIX="$1" WINEDEBUG=-all
  shift
  "$@"
}

# The Windows tests use two prefixes, so that the window's tests (which
# register a stand-in browser and the settings in theirs) and the suite never
# see each other's registry.
PREFISSO_SUITE="$(mktemp -d "${TMPDIR:-/tmp}/parvex-wine.XXXXXX")"
PREFISSO_FINESTRA="$(mktemp -d "${TMPDIR:-/tmp}/parvex-wine.XXXXXX")"

# At the end, or when interrupted: the parts still running are ended whole
# (a process that outlives its group's TERM by 10 s is killed), then each
# prefix's wine server, which writes the prefix's registry as it goes, before
# the prefix is removed.
vivi() {
  local p
  for p in "$@"; do kill -0 -- "-$p" 2>/dev/null && return 0; done
  return 1
}
fine_di_tutto() {
  local p gruppi
  gruppi=$(jobs -p)
  for p in $gruppi; do kill -TERM -- "-$p" 2>/dev/null || true; done
  for _ in $(seq 20); do
    # shellcheck disable=SC2086
    vivi $gruppi || break
    sleep 0.5
  done
  for p in $gruppi; do kill -KILL -- "-$p" 2>/dev/null || true; done
  for p in "$PREFISSO_SUITE" "$PREFISSO_FINESTRA"; do
    WINEPREFIX="$p" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$p" wineserver -w >/dev/null 2>&1 || true
    rm -rf "$p"
  done
}
trap fine_di_tutto EXIT
trap 'exit 130' INT TERM

ramo_nativo() {
  parte costruzione_linux "costruzione nativa" costruisci linux "$PROCESSI" || {
    saltata test_nativi "test nativi (Linux)" "la costruzione nativa è fallita"
    saltata test_browser "test della pagina nel browser" "la costruzione nativa è fallita"
    return 1
  }
  # The browser's cases in shares side by side, one runner for every three
  # processors (three at the most).
  local esito=0 p i parti=$(((PROCESSI + 2) / 3)) figli=()
  if [ "$parti" -gt 3 ]; then parti=3; fi
  parte test_nativi "test nativi (Linux)" ctest --preset linux -j "$PROCESSI" & figli+=($!)
  for i in $(seq "$parti"); do
    parte "test_browser_$i" "test della pagina nel browser ($i/$parti)" pagina_browser "$i/$parti" & figli+=($!)
  done
  for p in "${figli[@]}"; do wait "$p" || esito=1; done
  return "$esito"
}

ramo_windows() {
  parte prefisso_suite "prefisso di wine della suite" prepara_prefisso "$PREFISSO_SUITE" &
  local p1=$!
  parte prefisso_finestra "prefisso di wine della finestra" prepara_prefisso "$PREFISSO_FINESTRA" &
  local p2=$!
  local costruita=0 s1=0 s2=0 esito=0
  parte costruzione_windows "costruzione Windows" in_disparte costruisci windows "$META" || costruita=1
  wait "$p1" || s1=1
  wait "$p2" || s2=1
  if [ "$costruita" -ne 0 ]; then
    saltata test_windows "test Windows (wine)" "la costruzione Windows è fallita"
    saltata finestra_windows "la finestra Windows (wine, chromium)" "la costruzione Windows è fallita"
    return 1
  fi
  if [ "$s1" -eq 0 ]; then
    parte test_windows "test Windows (wine)" con_prefisso "$PREFISSO_SUITE" ctest --preset windows -j "$PROCESSI" &
    local suite=$!
  else
    saltata test_windows "test Windows (wine)" "il prefisso di wine non si è fatto"
    esito=1
  fi
  if [ "$s2" -eq 0 ]; then
    parte finestra_windows "la finestra Windows (wine, chromium)" \
      con_prefisso "$PREFISSO_FINESTRA" finestra_windows || esito=1
  else
    saltata finestra_windows "la finestra Windows (wine, chromium)" "il prefisso di wine non si è fatto"
    esito=1
  fi
  if [ -n "${suite:-}" ]; then wait "$suite" || esito=1; fi
  return "$esito"
}

ramo_fuzz() {
  parte costruzione_fuzz "costruzione fuzz" in_disparte env FUZZ_JOBS="$META" PARVEX_WERROR=ON bash scripts/fuzz.sh costruisci || {
    saltata fuzz "fuzz (clang, libFuzzer, ASan, UBSan)" "la costruzione fuzz è fallita"
    return 1
  }
  parte fuzz "fuzz (clang, libFuzzer, ASan, UBSan)" bash scripts/fuzz.sh esegui
}

# The tests of strati, import and specchio, the rooms with threads of their
# own, built by clang with ThreadSanitizer: a race fails its test.
ramo_thread() {
  parte costruzione_thread "costruzione ThreadSanitizer" in_disparte costruisci thread "$META" || {
    saltata test_thread "test dei thread (clang, ThreadSanitizer)" "la costruzione ThreadSanitizer è fallita"
    return 1
  }
  parte test_thread "test dei thread (clang, ThreadSanitizer)" ctest --preset thread -j "$PROCESSI"
}

# ---------------------------------------------------------------------------

echo "== $(nproc) processori, carico all'avvio: $(cut -d' ' -f1-3 /proc/loadavg); registri in $REGISTRI"
esito=0
parte dipendenze "dipendenze (pacchetti, npm, cpp-httplib)" bash scripts/installa-dipendenze.sh || {
  echo "le dipendenze non si sono installate:"
  cat "$REGISTRI/dipendenze.log"
  exit 1
}

pid=()
ramo_nativo & pid+=($!)
ramo_windows & pid+=($!)
ramo_fuzz & pid+=($!)
ramo_thread & pid+=($!)
parte test_pagina "test della pagina (vitest)" pagina_unita & pid+=($!)
for p in "${pid[@]}"; do wait "$p" || esito=1; done

# The time of each part, in the order they started, then the logs of the
# parts that failed.
echo
echo "== tempi (totale $(mmss "$(trascorsi)"), carico alla fine: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-42s %7s %7s %9s  %s\n' parte inizio durata processore esito
falliti=()
while IFS=$'\t' read -r file descrizione da a codice cpu; do
  if [ "$codice" = 0 ]; then stato=ok; else stato="FALLITA ($codice)"; falliti+=("$file"); fi
  printf '  %-42s %7s %7s %9s  %s\n' "$descrizione" "$(mmss "$da")" "$(mmss $((a - da)))" "$(mmss "$cpu")" "$stato"
done < <(for f in "$REGISTRI"/*.esito; do printf '%s\t' "$(basename "$f" .esito)"; cat "$f"; done | sort -t$'\t' -k3,3n)

for f in "${falliti[@]}"; do
  echo
  echo "== registro di $f ($REGISTRI/$f.log)"
  cat "$REGISTRI/$f.log"
done
if [ "${#falliti[@]}" -ne 0 ]; then esito=1; fi
exit "$esito"
