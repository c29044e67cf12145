#!/bin/sh
# Runs a Windows test program under 32-bit wine, quietly and without a display.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY
exec wine "$@"
