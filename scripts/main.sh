#!/usr/bin/env bash
# Sets up what is missing, builds the 32-bit Linux flavour and runs the
# reference host against the plug-in. Extra arguments go to vantrell-host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset linux-i686 >/dev/null
cmake --build --preset linux-i686
exec build/linux-i686/bin/vantrell-host "$@"
