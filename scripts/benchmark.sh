#!/usr/bin/env bash
# Builds and runs the frame-path benchmark of one flavour (default linux-i686);
# BENCHMARK=real_capture_benchmark grabs an Xvfb of its own next to ffmpeg x11grab;
# the Windows one runs under wine. Extra arguments go to the benchmark, e.g.
#   scripts/benchmark.sh windows-i686 --benchmark_filter=1920x1080
# BENCHMARK=audio_hand_off_benchmark picks the capture card sound hand-off one;
# BENCHMARK=latency_benchmark times a flipping window to callback A, ffmpeg
# x11grab and the host's pipe on an Xvfb and a headless sway of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
preset=${1:-linux-i686}
[ $# -gt 0 ] && shift
bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
benchmark=${BENCHMARK:-frame_path_benchmark}
targets=("$benchmark")
# The Linux real capture benchmark also records with the reference host.
if [ "$preset" != windows-i686 ] && [ "$benchmark" = real_capture_benchmark ]; then
  targets+=(vantrell-host vantrell-screenshare vt-screen-capture)
fi
cmake --build --preset "$preset" --target "${targets[@]}"
bin="build/$preset/bin/$benchmark"
if [ "$preset" = windows-i686 ] && [ "$benchmark" = real_capture_benchmark ]; then
  # GDI needs a screen: wine on an Xvfb of its own, in a prefix of its own.
  WINE_DISPLAY_SCREEN=1920x1080x24 exec sh tests/display/wine_display_run.sh \
    "build/$preset/wine-display-prefix" "$bin.exe" "$@"
fi
if [ "$preset" = windows-i686 ]; then
  exec cmake/wine-run.sh "$bin.exe" "$@"
fi
exec "$bin" "$@"
