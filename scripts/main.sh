#!/usr/bin/env bash
# Sets up what is missing, builds the 32-bit Linux flavour and runs the
# reference host against the plug-in: by default it shares the first desktop
# of the real display (the stand-in's synthetic screen when there is none)
# with its sound for 5 seconds into build/vantrell-share. Arguments,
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
# The real display when there is one the capture library can read; the
# stand-in's synthetic screen otherwise, and we say so.
capture=${VT_SCREEN_CAPTURE:-auto}
if [ "$capture" = auto ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ] || [ "${XDG_SESSION_TYPE:-}" = wayland ]; then
    echo "main.sh: a Wayland session: sharing its outputs if the compositor offers wlr-screencopy (else the host's log says why and the synthetic screen is shared)" >&2
  elif [ -z "${DISPLAY:-}" ]; then
    echo "main.sh: DISPLAY is not set: sharing the synthetic screen" >&2
  elif ! command -v xdpyinfo >/dev/null || ! xdpyinfo >/dev/null 2>&1; then
    echo "main.sh: display $DISPLAY cannot be opened: sharing the synthetic screen" >&2
  else
    echo "main.sh: sharing display $DISPLAY (if its visual cannot be read, the host's log says why and the synthetic screen is shared)" >&2
  fi
fi
build/linux-i686-main/bin/vantrell-host --capture "$capture" "$@"
