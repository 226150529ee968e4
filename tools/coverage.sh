#!/bin/sh
# The monitor's line coverage from the emulator system tests: every machine the tests boot
# reports what it ran (KORAX_TEST_COVERAGE), lcov merges the tracefiles, genhtml renders them.
# Usage: tools/coverage.sh [OUTPUT_DIR]   (default build/host/coverage; the host tree built)
set -e
cd "$(dirname "$0")/.."
out=${1:-build/host/coverage}
rm -rf "$out"
mkdir -p "$out/runs"
KORAX_TEST_COVERAGE=$(cd "$out/runs" && pwd) ctest --preset host -L system -j 4 >"$out/ctest.log"
set --
for f in "$out"/runs/*.info; do set -- "$@" -a "$f"; done
lcov -q "$@" -o "$out/monitor.info"
genhtml -q -o "$out/html" "$out/monitor.info"
lcov --summary "$out/monitor.info" 2>&1 | grep -E "lines|functions"
echo "report: $out/html/index.html"
