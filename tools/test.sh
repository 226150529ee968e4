#!/bin/sh
# Builds everything and runs every test: host unit tests plain and under ASan+UBSan, the board
# image, and the system tests on the emulated board.
set -e
cd "$(dirname "$0")/.."

# Each stage's wall time, printed as it ends and again as a table at the end.
times=$(mktemp)
trap 'rm -f "$times"' EXIT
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

stage bootstrap
sh tools/bootstrap.sh
stage format
sh tools/format.sh --check

JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8

stage "host build"
cmake --preset host >/dev/null
cmake --build --preset host -j "$JOBS"
stage "host tests"
ctest --preset host -j "$JOBS"
stage "unit and sim binaries whole and shuffled"
JOBS=$JOBS sh tools/whole_binaries.sh build/host/tests

# The megabyte through a faulty link waits on the TFTP client's one-second retransmissions for
# several minutes, nearly idle: it runs beside the sanitizer stage.
soak_log=build/host/link-fault-soak.log
KORAX_NET_SOAK=1 ctest --preset host -R 'LinkFaults.Soak' >"$soak_log" 2>&1 &
soak=$!
# 200 uploads through one korax-emu (KORAX_EMU_SOAK=1 runs the full thousand, ~4 min).
emu_soak_log=build/host/emu-soak.log
KORAX_EMU_SOAK=200 ctest --preset host -R 'EmulatorSoak' -V >"$emu_soak_log" 2>&1 &
emu_soak=$!

stage "sanitizer build"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$JOBS"
stage "sanitizer tests"
ctest --preset host-asan -j "$JOBS"
stage "fuzzers (build, 20 s each)"
JOBS=$JOBS sh tools/fuzz.sh all 20
stage "soaks (after running beside the stages above)"

if ! wait "$soak"; then
    cat "$soak_log"
    echo "link-fault soak failed" >&2
    exit 1
fi
grep -E "Test +#|tests passed" "$soak_log"
if ! wait "$emu_soak"; then
    cat "$emu_soak_log"
    echo "emulator soak failed" >&2
    exit 1
fi
grep -E "emulator soak:" "$emu_soak_log"


# The speed table, for reading (nothing in it is asserted); a shorter CPU sample than the
# default 30 s.
stage "speed table"
python3 bench/speed_table.py --cpu-seconds 3 --runs 3 || echo "speed table incomplete" >&2
stage ""
echo "stage times ($JOBS jobs):"
cat "$times"
echo "all stages: $(($(date +%s) - t0)) s"
