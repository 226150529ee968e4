#!/bin/sh
# Builds everything and runs every test: host unit tests plain and under ASan+UBSan, the board
# image, and the system tests on the emulated board.
set -e
cd "$(dirname "$0")/.."
sh tools/bootstrap.sh
sh tools/format.sh --check

JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8

cmake --preset host >/dev/null
cmake --build --preset host -j "$JOBS"
ctest --preset host -j "$JOBS"
sh tools/whole_binaries.sh build/host/tests

# The megabyte through a faulty link waits on the TFTP client's one-second retransmissions for
# several minutes, nearly idle: it runs beside the sanitizer stage.
soak_log=build/host/link-fault-soak.log
KORAX_NET_SOAK=1 ctest --preset host -R 'LinkFaults.Soak' >"$soak_log" 2>&1 &
soak=$!
# 200 uploads through one korax-emu (KORAX_EMU_SOAK=1 runs the full thousand, ~4 min).
emu_soak_log=build/host/emu-soak.log
KORAX_EMU_SOAK=200 ctest --preset host -R 'EmulatorSoak' -V >"$emu_soak_log" 2>&1 &
emu_soak=$!

cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$JOBS"
ctest --preset host-asan -j "$JOBS"
sh tools/fuzz.sh all 20  # each target for 20 s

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
python3 bench/speed_table.py --cpu-seconds 3 --runs 3 || echo "speed table incomplete" >&2
