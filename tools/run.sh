#!/bin/sh
# Builds what running needs (korax-emu and the board image) and boots the monitor in the emulator
# on this terminal. tools/test.sh builds and runs everything else.
set -e
cd "$(dirname "$0")/.."
sh tools/bootstrap.sh
JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8
cmake --preset host >/dev/null
cmake --build --preset host -j "$JOBS" --target korax-emu
exec build/host/emu/korax-emu "$@"
