#!/usr/bin/env bash
# Installs everything the five build flavours need on a Debian 12 machine and
# unpacks libyuv's and Google Benchmark's Debian sources into .deps/. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev file binutils
  g++-multilib
  libfmt-dev libspdlog-dev libutfcpp-dev libstb-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libswscale-dev libswscale-dev:i386 libcli11-dev nlohmann-json3-dev ffmpeg python3 libboost-dev
  libfmt-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386
)

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi
# apt-get source needs a deb-src entry next to the deb one.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  $sudo tee /etc/apt/sources.list.d/vantrell-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" -eq 1 ] || [ ! -d "$root/.deps/libyuv" ] || [ ! -d "$root/.deps/benchmark" ]; then
  $sudo apt-get update -q
fi
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Unpacks a Debian source package into .deps/<folder> unless <marker> exists there.
fetch_source() {
  local package=$1 folder=$2 marker=$3
  [ -f "$root/.deps/$folder/$marker" ] && return 0
  rm -rf "$root/.deps/$folder-src"
  mkdir -p "$root/.deps/$folder-src"
  (cd "$root/.deps/$folder-src" && apt-get source -q "$package")
  local src
  src=$(find "$root/.deps/$folder-src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  rm -rf "${root:?}/.deps/$folder"
  mv "$src" "$root/.deps/$folder"
  rm -rf "$root/.deps/$folder-src"
}
# libyuv is built by the project with each flavour's own toolchain; Google
# Benchmark from source for the Windows flavour, which Debian does not package.
fetch_source libyuv libyuv include/libyuv.h
fetch_source benchmark benchmark CMakeLists.txt

# A wine prefix made once here keeps the first test run from paying for it.
if [ ! -d "${WINEPREFIX:-$HOME/.wine}/drive_c" ]; then
  WINEDEBUG=-all WINEARCH=win32 wineboot --init >/dev/null 2>&1 || true
fi
echo "setup: done"
