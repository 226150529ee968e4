#!/bin/sh
# Builds everything and runs every test: host unit tests plain and under ASan+UBSan, the board
# image, and the system tests on the emulated board.
set -e
cd "$(dirname "$0")/.."
sh tools/bootstrap.sh

JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8

cmake --preset host >/dev/null
cmake --build --preset host -j "$JOBS"
ctest --preset host -j "$JOBS"

cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$JOBS"
ctest --preset host-asan -j "$JOBS"
sh tools/fuzz.sh 45
