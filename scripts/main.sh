#!/usr/bin/env bash
# Sets up what is missing, builds the 32-bit Linux flavour and runs the
# reference host against the plug-in: by default it shares the stand-in
# screen's first desktop with its sound for 5 seconds into build/vantrell-share. Arguments,
# when given, replace that command line of vantrell-host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Only the 32-bit toolchain and libraries: the tests, and what they need, are
# scripts/test-all.sh's. Its own folder, so the test build keeps its tests.
bash scripts/setup.sh main
cmake --preset linux-i686 -B build/linux-i686-main -DVANTRELL_TESTS=OFF >/dev/null
cmake --build build/linux-i686-main --target vantrell-host
if [ $# -eq 0 ]; then
  set -- share desktop 0 --seconds 5 --audio --out build/vantrell-share
fi
build/linux-i686-main/bin/vantrell-host "$@"
