#!/usr/bin/env bash
# Window benchmark: the compressed size of the embedded page table, and the
# time from the program's start without a mode to the window being shown and
# to its first painted frame, under Xvfb (a first run: fresh settings and data
# folders; the caches of fonts and the like stay where they are).
#
#   bash bench/finestra.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
GIRI=${1:-5}
PROG=build/linux/parvex
[ -x "$PROG" ] && [ -x build/linux/bench/bench_pagine ] || { echo "build first: cmake --build --preset linux" >&2; exit 1; }
build/linux/bench/bench_pagine

# Xvfb has no GPU: WebKit's DMA-BUF renderer would leave the view unpainted.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
visibili=() dipinte=()
for ((g = 0; g < GIRI; g++)); do
  casa=$(mktemp -d "${TMPDIR:-/tmp}/bench-finestra.XXXXXX")
  t0=$(date +%s%N)
  XDG_CONFIG_HOME="$casa/.config" XDG_DATA_HOME="$casa/.local/share" "$PROG" >/dev/null 2>&1 &
  pid=$!
  id=""
  for ((i = 0; i < 2000; i++)); do
    id=$(xdotool search --onlyvisible --name '^Parvex ZN$' 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
  done
  visibile=$(ms "$t0")
  # The first frame with more than one colour in it.
  for ((i = 0; i < 500; i++)); do
    colori=$(import -window "$id" -format '%k' info: 2>/dev/null || echo 0)
    [ "${colori:-0}" -gt 1 ] && break
  done
  dipinta=$(ms "$t0")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$casa"
  visibili+=("$visibile") dipinte+=("$dipinta")
  echo "giro $((g + 1)): finestra mostrata dopo ${visibile} ms, prima pittura dopo ${dipinta} ms"
done
mediana() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m=$(mediana "${dipinte[@]}")
echo "mediana: finestra mostrata $(mediana "${visibili[@]}") ms, prima pittura ${m} ms; obiettivo < 500 ms: $([ "$m" -lt 500 ] && echo sì || echo NO)"
