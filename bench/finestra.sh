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
# Then the window at rest: for each screen the keyboard reaches (the first
# run, the archive chooser, home, settings, the export, mirror, open,
# restore and set-up screens), the processor time of the program and its web
# engine's processes over 30 s from the moment the screen is shown (its
# entrance animations included), against the bare window's over the same
# time; and the memory of each process once home is shown.
#
#   bash bench/finestra.sh [runs] [seconds at rest]
set -euo pipefail
cd "$(dirname "$0")/.."
GIRI=${1:-5}
RIPOSO_S=${2:-30}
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

# The window at rest. A profile whose first-run choice is made (or a fresh
# one, for the first run), a start with the given arguments, keys typed into
# the window once it has painted, then the processor time of the program and
# of every process it started (the web engine's) over the rest.
profilo_scelto() {  # casa
  mkdir -p "$1/config/Parvex ZN"
  printf '%s\n' '{"chiavi":{"HKEY_CURRENT_USER\\Software\\ParvexZN":{"Scelto":"si","Installato":"no","Lingua":"en"}}}' \
    >"$1/config/Parvex ZN/registro.json"
}
discendenti() { echo "$1"; for c in $(pgrep -P "$1"); do discendenti "$c"; done; }
tick() {  # pid: clock ticks of the process and its descendants
  local s=0 p
  for p in $(discendenti "$1"); do
    [ -r "/proc/$p/stat" ] && s=$((s + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$s"
}
memoria() {  # pid: one line per process, its resident and proportional set sizes and its private memory (KiB)
  local p
  for p in $(discendenti "$1"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    awk -v n="$(cat "/proc/$p/comm")" '/^Rss:/ {r = $2} /^Pss:/ {q = $2} /^Private_Clean:/ {c = $2} /^Private_Dirty:/ {d = $2}
      END {printf "  %-16s rss %7d KiB, pss %7d KiB, private %7d KiB\n", n, r, q, c + d}' "/proc/$p/smaps_rollup"
  done
}
HZ=$(getconf CLK_TCK)
percento() { awk -v t="$1" -v hz="$HZ" -v s="$2" 'BEGIN { printf "%.1f", t / hz / s * 100 }'; }
riposo() {  # programma titolo casa tasti [argomenti...]: prints "percent" of one core
  local programma=$1 titolo=$2 casa=$3 tasti=$4 pid w a b t0 t1
  shift 4
  XDG_CONFIG_HOME="$casa/config" XDG_DATA_HOME="$casa/data" XDG_CACHE_HOME="$casa/cache" \
    "$programma" "$@" >/dev/null 2>&1 &
  pid=$!
  "$B/bench/prima_pittura" "$titolo" >/dev/null || true
  sleep 1
  if [ -n "$tasti" ]; then
    w=$(xdotool search --name "^$titolo\$" | head -1)
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    # shellcheck disable=SC2086
    xdotool key --delay 120 --window "$w" $tasti
    sleep 0.5
  fi
  a=$(tick "$pid") t0=$(date +%s%N)
  sleep "$RIPOSO_S"
  b=$(tick "$pid") t1=$(date +%s%N)
  # FOTO_RIPOSO=folder: what the screen showed at the end, one picture each.
  [ -n "${FOTO_RIPOSO:-}" ] && import -window root "$FOTO_RIPOSO/$(basename "$casa").png"
  [ -n "${MEMORIA:-}" ] && memoria "$pid" >&2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  percento $((b - a)) "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1e9 }')"
}

archivio_prova="$lavoro/archivio-prova"
mkdir -p "$archivio_prova/progetto" && echo prova >"$archivio_prova/progetto/leggimi.txt"
"$B/parvex" --esporta "$archivio_prova" --completo --nome prova --radici "$archivio_prova/progetto" >/dev/null 2>&1
archivio=$(ls "$archivio_prova"/prova_*.tar.gz)

nuda=$(riposo "$B/bench/finestra_nuda" "Finestra nuda" "$lavoro/riposo-nuda" "")
echo "a riposo: finestra nuda $nuda% di un processore in $RIPOSO_S s"
# screen, keys from the window's first focus (Tab order: settings, the two
# mode cards, the fold-out, the three archive actions), arguments, profile
declare -a schermi=(
  "primo avvio||fresco"
  "scelta archivio||scelto|$archivio"
  "home||scelto"
  "impostazioni|Tab Return|scelto"
  "esporta intelligente|Tab Tab Return|scelto"
  "specchio|Tab Tab Tab Return|scelto"
  "apri|Tab Tab Tab Tab Tab Return|scelto"
  "ripristina|Tab Tab Tab Tab Tab Tab Return|scelto"
  "impianta|Tab Tab Tab Tab Tab Tab Tab Return|scelto"
)
oltre=0
for voce in "${schermi[@]}"; do
  IFS='|' read -r nome tasti profilo argomento <<<"$voce"
  casa="$lavoro/riposo-${nome// /-}"
  mkdir -p "$casa"
  [ "$profilo" = scelto ] && profilo_scelto "$casa"
  [ "$nome" = home ] && echo "memoria dei processi, home mostrata:"
  if [ -n "$argomento" ]; then p=$(riposo "$B/parvex" "Parvex ZN" "$casa" "$tasti" "$argomento")
  elif [ "$nome" = home ]; then p=$(MEMORIA=1 riposo "$B/parvex" "Parvex ZN" "$casa" "$tasti")
  else p=$(riposo "$B/parvex" "Parvex ZN" "$casa" "$tasti"); fi
  entro=$(awk -v p="$p" 'BEGIN { print (p < 5) ? "sì" : "NO" }')
  [ "$entro" = sì ] || oltre=1
  echo "a riposo: $nome $p% di un processore in $RIPOSO_S s (finestra nuda $nuda%; obiettivo < 5 %: $entro)"
done
exit "$oltre"
