#!/usr/bin/env bash
# Sets up what is missing, builds every flavour and runs every test; with both
# windows-i686 and linux-i686 among them, builds and checks the release packages.
#   scripts/test-all.sh [preset...]   (default: all flavours)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/check-format.sh

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(linux-i686 windows-i686 linux-i686-asan linux-x64 linux-x64-tsan linux-x64-fuzz)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
echo "== all flavours passed: ${presets[*]}"
# The release packages come from these two flavours, so they are checked with them.
if [[ " ${presets[*]} " == *" windows-i686 "* && " ${presets[*]} " == *" linux-i686 "* ]]; then
  bash scripts/package.sh
fi
