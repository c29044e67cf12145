#!/bin/sh
# Runs one Windows test program under wine with a display of its own: an Xvfb
# started with -displayfd and -noreset, a wine prefix kept apart from every
# other test's (made on first use in the folder given), and at the end
# wineserver -k and the server ended by its process id.
#   wine_display_run.sh <prefix folder> <program> [arguments]
# WINE_DISPLAY_SCREEN sets the screen (default 1024x768x24).
set -u
mkdir -p "$1"
prefix=$(cd "$1" && pwd)  # wine wants it absolute
shift
work=$(mktemp -d)
# No output of its own: a server left behind must not hold the caller's pipes.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${WINE_DISPLAY_SCREEN:-1024x768x24}" \
  3>"$work/display" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null' INT TERM
# Xvfb writes its display number once it listens: poll for it, 20 s at most.
tries=0
while ! grep -q '^[0-9]' "$work/display" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 400 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "wine_display_run.sh: Xvfb gave no display" >&2
    kill "$server" 2>/dev/null
    rm -rf "$work"
    exit 1
  fi
  sleep 0.05
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
wine "$@"
rc=$?
wineserver -k 2>/dev/null
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$work"
exit "$rc"
