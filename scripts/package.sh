#!/usr/bin/env bash
# Builds the release packages and checks them: the windows-i686 flavour as a
# ZIP and the linux-i686 flavour as a tarball, both put into build/packages/.
# Each archive is unpacked into a temporary folder and checked there (file set,
# exports, versions) and its reference host runs the plug-in (under wine for the ZIP).
#   scripts/package.sh
#   VANTRELL_BUILD_PREFIX=build/pkg- scripts/package.sh   (build/pkg-windows-i686, ..., build/pkg-packages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=${VANTRELL_BUILD_PREFIX:-build/}
out="${prefix}packages"
version=$(sed -n 's/^project(vantrell-screenshare VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no project version in CMakeLists.txt" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
checks=$(mktemp -d)
trap 'rm -rf "$checks"' EXIT

for preset in windows-i686 linux-i686; do
  dir="${prefix}${preset}"
  if [ "$preset" = windows-i686 ]; then
    archive="vantrell-screenshare-$version-win32.zip"
    check=(-DWINDOWS=ON -DNM=i686-w64-mingw32-nm -DOBJDUMP=i686-w64-mingw32-objdump
           "-DEMULATOR=$root/cmake/wine-run.sh")
  else
    archive="vantrell-screenshare-$version-linux-i686.tar.gz"
    check=(-DWINDOWS=OFF -DNM=nm -DOBJDUMP=objdump)
  fi
  echo "== package $preset ($dir)"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  rm -rf "$dir/packages"
  cpack --config "$dir/CPackConfig.cmake"
  cp "$dir/packages/$archive" "$out/"
  cmake "-DARCHIVE=$out/$archive" "-DWORK=$checks/$preset" "-DSOURCE_DIR=$root" "-DVERSION=$version" \
        "${check[@]}" -P tests/package/check_package.cmake
done
echo "== packages built and checked in $out:"
ls -l "$out"
