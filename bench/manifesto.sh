#!/usr/bin/env bash
# Inspection (--ispeziona) of archives with a large manifest, against reading
# the same manifest with the peer JSON tools (jq, Python's json), in the same
# run. Two archives: one whose index has N rows, one whose "eliminati" list
# has N names (default 2 million each). Prints wall time and peak resident
# memory of each command and our figures over the peers'.
#   bench/manifesto.sh [N]     GIRI=3 for more runs (best is kept);
#                              BUILD=folder for other binaries
set -euo pipefail
cd "$(dirname "$0")/.."

N=${1:-2000000}
BUILD=${BUILD:-build/linux}
CACHE="${TMPDIR:-/tmp}/parvex-bench-manifesto"
GIRI=${GIRI:-2}
mkdir -p "$CACHE"

for t in jq python3 gzip tar /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "manca $t (scripts/installa-dipendenze.sh)"; exit 1; }
done
if [ "$BUILD" = build/linux ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target parvex >/dev/null
fi

# The archives: a tar.gz whose only entry is "manifesto.json".
for genere in indice eliminati; do
  a="$CACHE/$genere-$N.tar.gz"
  [ -s "$a" ] && continue
  echo "== costruzione di $a"
  python3 - "$a" "$genere" "$N" <<'PY'
import gzip, io, sys, tarfile
percorso, genere, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
parti = ['{"versione":1,"modo":"completo","creato":"2026-01-01T00:00:00Z","utente_origine":"u",'
         '"radici":[{"slug":"dati","percorso_origine":"/home/u/dati","git_remote":null,"junction":[]}],'
         '"memoria":[],"percorsi_esterni":[],"programmi":[],'
         '"opzioni":{"includi_segreti":false,"includi_media":true,"includi_copie_specchio":false,'
         '"includi_memoria":false},"catena":null,"indice":[']
righe = []
if genere == "indice":
    for i in range(n):
        righe.append('{"percorso":"dati/src/modulo%04d/file%07d.rs","bytes":%d,"modificato":%d}'
                     % (i % 1000, i, i * 37 % 100000, 1700000000 + i))
    parti += [",".join(righe), '],"eliminati":[]}']
else:
    for i in range(n):
        righe.append('"dati/src/modulo%04d/file%07d.rs"' % (i % 1000, i))
    parti += ['],"eliminati":[', ",".join(righe), ']}']
dati = "".join(parti).encode()
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
    info = tarfile.TarInfo("manifesto.json")
    info.size = len(dati)
    info.mtime = 1700000000
    t.addfile(info, io.BytesIO(dati))
with open(percorso + ".tmp", "wb") as o:
    o.write(gzip.compress(buf.getvalue(), compresslevel=1))
import os
os.replace(percorso + ".tmp", percorso)
PY
  gzip -dc "$a" | tar -xOf - manifesto.json > "$CACHE/$genere-$N.json"
done

# Runs a command GIRI times (output discarded); prints "seconds peak_MB" of
# the fastest run.
misura() {
  local migliore="" picco=""
  for _ in $(seq "$GIRI"); do
    /usr/bin/time -f "%e %M" -o "$CACHE/tempo" "$@" >/dev/null
    read -r s kb <"$CACHE/tempo"
    if [ -z "$migliore" ] || awk "BEGIN{exit !($s < $migliore)}"; then migliore=$s; picco=$((kb / 1024)); fi
  done
  echo "$migliore $picco"
}

echo "== carico: $(uptime)"
printf '%-10s %-28s %8s %8s\n' manifesto comando secondi picco_MB
for genere in indice eliminati; do
  a="$CACHE/$genere-$N.tar.gz"
  j="$CACHE/$genere-$N.json"
  echo "   ($genere: manifesto di $(($(stat -c %s "$j") / 1048576)) MB, archivio di $(($(stat -c %s "$a") / 1048576)) MB)"
  read -r tp mp < <(misura "$BUILD/parvex" --ispeziona "$a")
  read -r tj mj < <(misura jq -c . "$j")
  read -r ty my < <(misura python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1]))))' "$j")
  printf '%-10s %-28s %8s %8s\n' "$genere" "parvex --ispeziona" "$tp" "$mp"
  printf '%-10s %-28s %8s %8s\n' "$genere" "jq -c . (json già estratto)" "$tj" "$mj"
  printf '%-10s %-28s %8s %8s\n' "$genere" "python3 json load+dump" "$ty" "$my"
  awk -v tp="$tp" -v mp="$mp" -v tj="$tj" -v mj="$mj" -v ty="$ty" -v my="$my" -v g="$genere" 'BEGIN {
    printf "%-10s rapporti parvex/jq: tempo %.2f, memoria %.2f; parvex/python: tempo %.2f, memoria %.2f\n",
      g, tp / tj, mp / mj, tp / ty, mp / my }'
done
echo "== carico: $(uptime)"
