#!/usr/bin/env bash
# Wall time of our import of one archive (bench_import: the opening, then the
# extraction that checks the archive as it reads it) against the reference
# pipeline age -d | tar -xzf - on the same archive, in the same run. The
# archive is built with GNU tar, gzip -1 and the reference age (through its
# pseudo-terminal wrapper), from a tree of real files (parts of /usr/lib and
# /usr/share) plus some random ones.
#   bench/import.sh [GB]      (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

GB=${1:-2}
BUILD=build/linux
CACHE="${TMPDIR:-/tmp}/parvex-bench-import"
ALBERO="$CACHE/albero-$GB"
ARCHIVIO="$CACHE/archivio-$GB.age"
PW="parola d'ordine di prova"
mkdir -p "$CACHE"

for t in age tar gzip python3; do
  command -v "$t" >/dev/null || { echo "manca $t (scripts/installa-dipendenze.sh)"; exit 1; }
done
if [ ! -x "$BUILD/bench/bench_import" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target bench_import
fi

if [ ! -s "$ARCHIVIO" ]; then
  echo "== costruzione dell'albero ($GB GB) e dell'archivio in $CACHE"
  rm -rf "$ALBERO" && mkdir -p "$ALBERO/dati/app"
  python3 - "$ALBERO/dati/app" "$GB" <<'PY'
import os, shutil, sys
dest, gb = sys.argv[1], float(sys.argv[2])
limite = int(gb * (1 << 30))
casuali = limite // 10          # a tenth incompressible
totale = 0
for radice in ("/usr/lib", "/usr/share"):
    for cartella, sotto, file in os.walk(radice):
        sotto.sort(); file.sort()
        for f in file:
            p = os.path.join(cartella, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            n = os.path.getsize(p)
            if n > (64 << 20) or totale + n > limite - casuali:
                continue
            q = os.path.join(dest, os.path.relpath(p, "/usr"))
            os.makedirs(os.path.dirname(q), exist_ok=True)
            try:
                shutil.copyfile(p, q)
            except OSError:
                continue
            totale += n
i = 0
while casuali > 0:
    n = min(casuali, 32 << 20)
    with open(os.path.join(dest, "casuale-%d.bin" % i), "wb") as o:
        o.write(os.urandom(n))
    casuali -= n; i += 1
PY
  cat > "$ALBERO/manifesto.json" <<'JSON'
{
  "modo": "completo",
  "versione": 1,
  "creato": "2024-05-31_18-07",
  "utente_origine": "bench",
  "radici": [{"slug": "app", "percorso_origine": "C:\\dev\\app", "git_remote": null, "junction": []}],
  "memoria": [],
  "percorsi_esterni": [],
  "programmi": [],
  "opzioni": {"includi_segreti": true, "includi_media": true, "includi_copie_specchio": true, "includi_memoria": false},
  "catena": null,
  "indice": [],
  "eliminati": []
}
JSON
  tar --format=gnu -C "$ALBERO" -cf - manifesto.json dati | gzip -1 > "$CACHE/archivio.tar.gz"
  python3 scripts/age_pty.py --passphrase "$PW" -- age -p -o "$ARCHIVIO.tmp" "$CACHE/archivio.tar.gz"
  mv "$ARCHIVIO.tmp" "$ARCHIVIO"
  rm -f "$CACHE/archivio.tar.gz"
  rm -rf "$ALBERO"
fi
BYTES=$(stat -c %s "$ARCHIVIO")

ora() { date +%s.%N; }
calcola() { awk "BEGIN { printf \"%.3f\", $1 }"; }
pulisci() { rm -rf "$CACHE/uscita"; mkdir -p "$CACHE/uscita"; sync; cat "$ARCHIVIO" > /dev/null; }

pipeline() {
  rm -f "$CACHE/fifo"; mkfifo "$CACHE/fifo"
  python3 scripts/age_pty.py --passphrase "$PW" -- age -d -o "$CACHE/fifo" "$ARCHIVIO" > /dev/null &
  tar -xzf "$CACHE/fifo" -C "$CACHE/uscita"
  wait $!
  rm -f "$CACHE/fifo"
}

GIRI=${GIRI:-2}
MIGLIORE_TUBO=""; MIGLIORE_NOI=""
echo "== archivio di $((BYTES / 1048576)) MB, $(nproc) core, $GIRI giri"
for giro in $(seq "$GIRI"); do
  pulisci
  t0=$(ora); pipeline; t1=$(ora)
  s=$(calcola "$t1 - $t0")
  if [ -z "$MIGLIORE_TUBO" ] || [ "$(calcola "($s < $MIGLIORE_TUBO) ? 1 : 0")" = 1.000 ]; then MIGLIORE_TUBO=$s; fi
  pulisci
  t0=$(ora); "$BUILD/bench/bench_import" "$ARCHIVIO" "$PW" "$CACHE/uscita" > "$CACHE/noi.txt"; t1=$(ora)
  s=$(calcola "$t1 - $t0")
  if [ -z "$MIGLIORE_NOI" ] || [ "$(calcola "($s < $MIGLIORE_NOI) ? 1 : 0")" = 1.000 ]; then MIGLIORE_NOI=$s; fi
  echo "giro $giro: age -d | tar -xzf - $MIGLIORE_TUBO s, ripristina_archivio $s s ($(cut -d' ' -f2 "$CACHE/noi.txt") file)"
done
rm -rf "$CACHE/uscita"
printf 'age -d | tar -xzf -      %8.2f s\n' "$MIGLIORE_TUBO"
printf 'ripristina_archivio      %8.2f s  (controllo + estrazione)\n' "$MIGLIORE_NOI"
echo "rapporto noi / pipeline: $(calcola "$MIGLIORE_NOI / $MIGLIORE_TUBO") (obiettivo <= 0.4)"
