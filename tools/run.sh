#!/bin/sh
# Builds everything and boots the monitor in the emulator on this terminal.
set -e
cd "$(dirname "$0")/.."
sh tools/bootstrap.sh
JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8
cmake --preset host >/dev/null
cmake --build --preset host -j "$JOBS"
exec build/host/emu/korax-emu "$@"
