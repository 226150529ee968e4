#!/bin/sh
# Builds everything and runs every test: host unit tests plain and under ASan+UBSan, the board
# image, the system tests on the emulated board, the fuzzers and the soaks; then the speed table.
# The stages go from the quickest to fail to the slowest. Work that mostly waits (the system
# tests on the emulated line and its timers, the soaks) runs beside the next build, which gets a
# lower priority, so that on two cores the waits are not idle time.
set -e
cd "$(dirname "$0")/.."

# Each stage's wall time, printed as it ends and again as a table at the end.
times=$(mktemp)
background=""
cleanup() {
    for p in $background; do kill "$p" 2>/dev/null || true; done
    rm -f "$times"
}
trap cleanup EXIT
t0=$(date +%s)
stage_name=""
stage() {
    now=$(date +%s)
    if [ -n "$stage_name" ]; then
        echo "$stage_name: $((now - stage_start)) s" | tee -a "$times"
    fi
    stage_name=$1
    stage_start=$now
    [ -n "$1" ] && echo "== $1"
    return 0
}
# Waits for a background job; on failure shows its log and stops.
finish() {
    if ! wait "$1"; then
        cat "$2"
        echo "$3 failed" >&2
        exit 1
    fi
}

JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8

stage bootstrap
sh tools/bootstrap.sh
stage format
sh tools/format.sh --check

stage "host build"
# Under CI the host tree carries line tables only (-g1): GCC's code does not depend on the debug
# level, so the tests run the same code, and full debug information is a third of the compile
# time. A developer's tree keeps -g.
if [ "${CI:-}" = true ]; then
    cmake --preset host "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
else
    cmake --preset host >/dev/null
fi
cmake --build --preset host -j "$JOBS"
stage "unit and sim tests"
ctest --preset host -L '^(unit|sim)$' -j "$JOBS"
stage "unit and sim binaries whole and shuffled"
JOBS=$JOBS sh tools/whole_binaries.sh build/host/tests

# The megabyte through a faulty link waits on the TFTP client's one-second retransmissions for
# several minutes, nearly idle; 200 uploads through one korax-emu (KORAX_EMU_SOAK=1 runs the
# full thousand, ~4 min). Both run beside everything up to the fuzzers, as test programs of
# their own (a second ctest in the same tree would share its log files).
soak_log=build/host/link-fault-soak.log
KORAX_NET_SOAK=1 build/host/tests/system/system_net_faults_test --gtest_filter='LinkFaults.Soak*' \
    >"$soak_log" 2>&1 &
soak=$!
emu_soak_log=build/host/emu-soak.log
KORAX_EMU_SOAK=200 build/host/tests/system/system_emu_soak_test --gtest_filter='EmulatorSoak*' \
    >"$emu_soak_log" 2>&1 &
emu_soak=$!
background="$soak $emu_soak"

stage "system tests (the sanitizer tree builds beside them)"
asan_log=build/host/asan-build.log
mkdir -p build/host
(cmake --preset host-asan >/dev/null && nice -n 10 cmake --build --preset host-asan -j "$JOBS") \
    >"$asan_log" 2>&1 &
asan_build=$!
background="$background $asan_build"
ctest --preset host -LE '^(unit|sim)$' -E 'LinkFaults.Soak|EmulatorSoak' -j "$JOBS"
stage "sanitizer build, the rest of it"
finish "$asan_build" "$asan_log" "sanitizer build"
tail -1 "$asan_log"

stage "sanitizer tests (the fuzzers build beside them)"
fuzz_log=build/host/fuzz-build.log
nice -n 10 env JOBS="$JOBS" sh tools/fuzz.sh build >"$fuzz_log" 2>&1 &
fuzz_build=$!
background="$background $fuzz_build"
ctest --preset host-asan -j "$JOBS"
stage "fuzzers (the rest of their build, then 20 s each side by side)"
finish "$fuzz_build" "$fuzz_log" "fuzzer build"
JOBS=$JOBS sh tools/fuzz.sh all 20

stage "soaks (the rest of them)"
finish "$soak" "$soak_log" "link-fault soak"
grep -E "^\[ +(OK|SKIPPED|PASSED) +\]" "$soak_log"
finish "$emu_soak" "$emu_soak_log" "emulator soak"
grep -E "emulator soak:" "$emu_soak_log"
background=""

# The speed table, for reading (nothing in it is asserted); a shorter CPU sample than the
# default 30 s. Last, alone, so that nothing else takes its cores.
stage "speed table"
python3 bench/speed_table.py --cpu-seconds 3 --runs 3 || echo "speed table incomplete" >&2
stage ""
echo "stage times ($JOBS jobs):"
cat "$times"
echo "all stages: $(($(date +%s) - t0)) s"
