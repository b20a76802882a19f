#!/usr/bin/env bash
# Window benchmark: the compressed size of the embedded page table, and the
# time from the start of the program without a mode to its window being on
# the screen and to its first painted frame (a frame of more than one colour),
# under Xvfb, against a bare GTK + WebKitGTK window showing a one-line page
# (build/linux/bench/finestra_nuda), measured in the same run by the same
# watcher (build/linux/bench/prima_pittura, which looks every 2 ms). Each is
# measured with a fresh profile (empty settings, data and cache folders for
# every start) and a warm one (the same folders again, after one start that
# is not counted).
#
#   bash bench/finestra.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
GIRI=${1:-5}
B=build/linux
for f in "$B/parvex" "$B/bench/bench_pagine" "$B/bench/prima_pittura" "$B/bench/finestra_nuda"; do
  [ -x "$f" ] || { echo "build first: cmake --build --preset linux ($f is missing)" >&2; exit 1; }
done

# Xvfb has no GPU: WebKit's DMA-BUF renderer would leave the view unpainted.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
[ -n "${PARVEX_BENCH_XVFB:-}" ] || "$B/bench/bench_pagine"
if [ -z "${DISPLAY:-}" ]; then
  PARVEX_BENCH_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

lavoro=$(mktemp -d "${TMPDIR:-/tmp}/bench-finestra.XXXXXX")
trap 'rm -rf "$lavoro"' EXIT

# One start: prints "visibile dipinta" in ms from the start.
misura() {  # programma titolo casa
  local programma=$1 titolo=$2 casa=$3 t0 pid riga
  mkdir -p "$casa"
  t0=$(date +%s%N)
  XDG_CONFIG_HOME="$casa/config" XDG_DATA_HOME="$casa/data" XDG_CACHE_HOME="$casa/cache" \
    "$programma" >/dev/null 2>&1 &
  pid=$!
  riga=$("$B/bench/prima_pittura" "$titolo" "$t0" || true)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$riga" | sed -E 's/.*visibile_ms=(-?[0-9]+) dipinta_ms=(-?[0-9]+).*/\1 \2/'
}

mediana() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A visibili dipinte
nomi=(programma nuda)
declare -A programmi=([programma]="$B/parvex" [nuda]="$B/bench/finestra_nuda")
declare -A titoli=([programma]="Parvex ZN" [nuda]="Finestra nuda")
for n in "${nomi[@]}"; do misura "${programmi[$n]}" "${titoli[$n]}" "$lavoro/caldo-$n" >/dev/null; done

for ((g = 1; g <= GIRI; g++)); do
  for profilo in fresco caldo; do
    for n in "${nomi[@]}"; do
      if [ "$profilo" = fresco ]; then casa="$lavoro/fresco-$n-$g"; else casa="$lavoro/caldo-$n"; fi
      read -r v d < <(misura "${programmi[$n]}" "${titoli[$n]}" "$casa")
      visibili[$n-$profilo]+="$v " dipinte[$n-$profilo]+="$d "
      echo "giro $g, profilo $profilo, $n: sullo schermo dopo $v ms, prima pittura dopo $d ms"
      [ "$profilo" = fresco ] && rm -rf "$casa"
    done
  done
done

for profilo in fresco caldo; do
  # shellcheck disable=SC2086
  p=$(mediana ${dipinte[programma-$profilo]}) q=$(mediana ${dipinte[nuda-$profilo]})
  # shellcheck disable=SC2086
  vp=$(mediana ${visibili[programma-$profilo]}) vq=$(mediana ${visibili[nuda-$profilo]})
  rapporto=$(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  entro=$(awk -v a="$p" -v b="$q" 'BEGIN { print (b > 0 && a <= 1.3 * b) ? "sì" : "NO" }')
  echo "mediana, profilo $profilo: programma sullo schermo $vp ms, prima pittura $p ms;" \
    "finestra nuda sullo schermo $vq ms, prima pittura $q ms; rapporto $rapporto (obiettivo <= 1.3: $entro)"
done
