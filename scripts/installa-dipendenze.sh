#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need,
# then the page's npm packages from ui/package-lock.json.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

PACCHETTI=(
  build-essential cmake ninja-build ccache pkg-config git python3 iproute2
  googletest libgtest-dev libgmock-dev
  nlohmann-json3-dev libtomlplusplus-dev zlib1g-dev libgcrypt20-dev libcurl4-openssl-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  wine wine64
  age pigz gzip tar libarchive-tools rsync openssl time isal cmark-gfm
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libcpp-httplib-dev libisal-dev
  clang libclang-rt-14-dev libfuzzer-14-dev llvm clang-format
  nodejs chromium xvfb xauth imagemagick librsvg2-bin icoutils icnsutils curl xdotool fonts-dejavu-core ca-certificates nasm
)

mancanti=()
for p in "${PACCHETTI[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    mancanti+=("$p")
  fi
done

if [ "${#mancanti[@]}" -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${mancanti[@]}"
fi

# The page's packages: `npm ci` only when ui/node_modules is missing or the lock
# file changed since the last install (its hash is kept inside node_modules).
if [ -f ui/package-lock.json ]; then
  impronta="$(sha256sum ui/package-lock.json | cut -d' ' -f1)"
  if [ ! -d ui/node_modules ] || [ "$(cat ui/node_modules/.impronta-lock 2>/dev/null)" != "$impronta" ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    echo "$impronta" > ui/node_modules/.impronta-lock
  fi
fi

# cpp-httplib's single header, under the loopback server of both builds:
# Debian builds the library for Linux only (and its development package
# declares the compiled library's functions alone), but its source package
# carries the upstream single header, which builds with mingw-w64 too. It is
# fetched from the Debian registry the machine already uses,
# through a source list and package lists of the script's own (the machine's
# lists stay as they are), in the version the native package has, and
# unpacked under build/ (never committed).
HTTPLIB_CARTELLA=build/sorgenti-debian/cpp-httplib
httplib_versione="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
if [ "$(cat "$HTTPLIB_CARTELLA/.versione" 2>/dev/null)" != "$httplib_versione" ] || [ ! -f "$HTTPLIB_CARTELLA/httplib.h" ]; then
  lavoro="$(mktemp -d "${TMPDIR:-/tmp}/parvex-deb-src.XXXXXX")"
  # The machine's own "deb" entries (one-line lists and deb822 .sources
  # files), each turned into a "deb-src" line for the same address, suite
  # and components, with its own keyring.
  python3 - "$lavoro/sorgenti.list" <<'PY'
import glob, sys
righe = []
def aggiungi(uri, suite, componenti, chiave):
    opzione = f"[signed-by={chiave}] " if chiave else ""
    riga = f"deb-src {opzione}{uri} {suite} {' '.join(componenti)}"
    if riga not in righe:
        righe.append(riga)
for nome in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        testo = open(nome).read()
    except OSError:
        continue
    for riga in testo.splitlines():
        parti = riga.split("#")[0].split()
        if not parti or parti[0] != "deb":
            continue
        parti = parti[1:]
        chiave = ""
        if parti and parti[0].startswith("["):
            opzioni = []
            while parti:
                opzioni.append(parti.pop(0))
                if opzioni[-1].endswith("]"):
                    break
            for o in " ".join(opzioni).strip("[]").split():
                if o.startswith("signed-by="):
                    chiave = o.split("=", 1)[1]
        if len(parti) >= 3 and "debian" in parti[0]:
            aggiungi(parti[0], parti[1], parti[2:], chiave)
for nome in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for blocco in open(nome).read().split("\n\n"):
        campi = {}
        for riga in blocco.splitlines():
            if ":" in riga and not riga.startswith((" ", "#")):
                k, v = riga.split(":", 1)
                campi[k.strip().lower()] = v.strip()
        if "deb" not in campi.get("types", "").split() or campi.get("enabled", "yes") == "no":
            continue
        for uri in campi.get("uris", "").split():
            if "debian" not in uri:
                continue
            for suite in campi.get("suites", "").split():
                aggiungi(uri, suite, campi.get("components", "main").split(), campi.get("signed-by", ""))
open(sys.argv[1], "w").write("\n".join(righe) + "\n")
PY
  mkdir -p "$lavoro/liste/partial"
  apt_privato=(-o "Dir::Etc::SourceList=$lavoro/sorgenti.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$lavoro/liste" -o APT::Sandbox::User=root)
  apt-get -qq "${apt_privato[@]}" update
  (cd "$lavoro" && apt-get -qq "${apt_privato[@]}" source "cpp-httplib=$httplib_versione" >/dev/null)
  unico="$(ls "$lavoro"/cpp-httplib-*/httplib.h)"
  rm -rf "$HTTPLIB_CARTELLA" && mkdir -p "$HTTPLIB_CARTELLA"
  cp "$unico" "$(dirname "$unico")/LICENSE" "$HTTPLIB_CARTELLA/"
  echo "$httplib_versione" > "$HTTPLIB_CARTELLA/.versione"
  rm -rf "$lavoro"
fi
