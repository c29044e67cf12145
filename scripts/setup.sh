#!/usr/bin/env bash
# Installs what a command needs on a Debian 12 machine and unpacks the Debian
# sources it builds from into .deps/. Safe to run again: what is there is kept.
#   scripts/setup.sh main   the 32-bit Linux toolchain and libraries for the
#                           plug-in and the reference host (scripts/main.sh)
#   scripts/setup.sh [all]  everything the six build flavours and their tests
#                           need (scripts/test-all.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
what=${1:-all}

main_packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev file binutils ccache
  g++-multilib
  libfmt-dev libfmt-dev:i386 libspdlog-dev libutfcpp-dev libstb-dev libcli11-dev nlohmann-json3-dev
  libxcb1-dev:i386 libxcb-shm0-dev:i386 libxcb-randr0-dev:i386 libxcb-composite0-dev:i386
  libxcb-xfixes0-dev:i386 libxcb-damage0-dev:i386
  libpulse-dev libpulse0:i386
  libwayland-dev libwayland-dev:i386 wayland-protocols
  libpipewire-0.3-dev libpipewire-0.3-dev:i386 libpipewire-0.3-modules:i386
  libsystemd-dev libsystemd-dev:i386
  libavformat-dev libavformat-dev:i386 libavcodec-dev libavcodec-dev:i386
  libavutil-dev libavutil-dev:i386 libswresample-dev libswresample-dev:i386
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libswscale-dev libswscale-dev:i386 ffmpeg python3 libboost-dev
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386
  clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format-14
  xvfb x11-utils x11-xserver-utils xauth
  pulseaudio pulseaudio-utils
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-composite0-dev libxcb-xfixes0-dev
  libxcb-damage0-dev
  sway swaybg
  pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-wlr dbus-daemon
)
case "$what" in
  main) packages=("${main_packages[@]}") ;;
  all) packages=("${main_packages[@]}" "${test_packages[@]}") ;;
  *) echo "setup: unknown set '$what' (main or all)" >&2; exit 2 ;;
esac

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi
# apt-get source needs a deb-src entry next to the deb one; it names the same
# archive the machine's own deb entries name, so a mirror or snapshot in use here
# is used for the sources too.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list \
  && ! grep -rqs '^deb-src' /etc/apt/sources.list.d/; then
  # The first deb stanza (or line) for bookworm itself, not its security or
  # updates suites.
  archive=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
    /^[ \t]*$/ { if (deb && suite && uri != "") { print uri; exit } deb = suite = 0; uri = ""; next }
    /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
    END { if (deb && suite && uri != "") print uri }' | head -n 1)
  [ -n "$archive" ] || archive=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
    | awk '$1 == "deb" { u = ""; for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { u = $i; break }
                         for (j = i + 1; j <= NF; j++) if ($j == "bookworm") { print u; exit } }' | head -n 1)
  [ -n "$archive" ] || { echo "setup: no Debian archive in this machine's apt sources to take the deb-src entry from" >&2; exit 1; }
  $sudo tee /etc/apt/sources.list.d/vantrell-deb-src.sources >/dev/null <<SRC
Types: deb-src
URIs: $archive
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

# A name without an architecture means the machine's own (or "all", for
# architecture-independent packages such as googletest): checked as such, so an
# i386 copy never stands in for a missing amd64 one, nor the reverse.
native=$(dpkg --print-architecture)
installed() {
  local name=$1 candidates
  if [[ $name == *:* ]]; then candidates=("$name"); else candidates=("$name:$native" "$name:all"); fi
  local c
  for c in "${candidates[@]}"; do
    dpkg-query -W -f='${Status}' "$c" 2>/dev/null | grep -q 'install ok installed' && return 0
  done
  return 1
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
need_benchmark=0
[ "$what" = all ] && [ ! -d "$root/.deps/benchmark" ] && need_benchmark=1
if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" -eq 1 ] || [ ! -d "$root/.deps/libyuv" ] || [ ! -d "$root/.deps/fmtlib" ] \
  || [ "$need_benchmark" -eq 1 ]; then
  $sudo apt-get update -q
fi
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  still_missing=()
  for p in "${missing[@]}"; do
    installed "$p" || still_missing+=("$p")
  done
  if [ "${#still_missing[@]}" -gt 0 ]; then
    echo "setup: not installed after apt-get install: ${still_missing[*]}" >&2
    exit 1
  fi
fi

# The compiler cache the builds use (cmake/compiler_cache.cmake): outside any
# clone, owned by the user who builds, capped in size.
ccache_dir=/var/cache/vantrell-ccache
if [ ! -d "$ccache_dir" ]; then
  $sudo mkdir -p "$ccache_dir"
  $sudo chown "$(id -u):$(id -g)" "$ccache_dir"
fi
if [ -w "$ccache_dir" ] && [ ! -f "$ccache_dir/ccache.conf" ]; then
  CCACHE_DIR=$ccache_dir ccache --max-size=8G >/dev/null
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
# libyuv and {fmt}'s compiled part are built by the project with each flavour's
# own toolchain; Google Benchmark from source for the Windows flavour, which
# Debian does not package.
fetch_source libyuv libyuv include/libyuv.h
fetch_source fmtlib fmtlib src/format.cc
[ "$what" = all ] || { echo "setup: done ($what)"; exit 0; }
fetch_source benchmark benchmark CMakeLists.txt

# A wine prefix made once here keeps the first test run from paying for it.
if [ ! -d "${WINEPREFIX:-$HOME/.wine}/drive_c" ]; then
  WINEDEBUG=-all WINEARCH=win32 wineboot --init >/dev/null 2>&1 || true
fi
echo "setup: done ($what)"
