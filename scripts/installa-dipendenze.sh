#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need,
# then the page's npm packages from ui/package-lock.json.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

PACCHETTI=(
  build-essential cmake ninja-build pkg-config git python3 iproute2
  googletest libgtest-dev libgmock-dev
  nlohmann-json3-dev libtomlplusplus-dev zlib1g-dev libgcrypt20-dev libcurl4-openssl-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  wine wine64
  age pigz gzip tar libarchive-tools rsync openssl time isal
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
