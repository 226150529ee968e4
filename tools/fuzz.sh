#!/bin/sh
# Builds the libFuzzer targets with clang in build/fuzz and runs them.
#
#   tools/fuzz.sh [TARGET [SECONDS [WORKERS]]]   fuzz (defaults: all 60 1)
#   tools/fuzz.sh TARGET FILE                    run one input again, printing what it did
#   tools/fuzz.sh build                          build every target, run nothing
#
# TARGET is net_frames (single frames), net_seq (frame sequences from two peers), shell (key
# streams into the shell) or all (side by side, one process each; their logs follow in turn). With WORKERS above 1, that many
# processes fuzz in parallel for SECONDS each (libFuzzer -jobs/-workers), so
# `tools/fuzz.sh net_seq 3600 8` spends eight CPU-hours. The seeds in tests/fuzz/corpus/TARGET
# are read; new inputs go to build/fuzz/corpus/TARGET, crashes to build/fuzz/artifacts/TARGET.
# A bare number as first argument is the duration for all targets.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
TARGET=${1:-all}
case "$TARGET" in
    [0-9]*) set -- all "$@"; TARGET=all ;;
esac
BUILD_ONLY=""
[ "$TARGET" = build ] && { TARGET=all; BUILD_ONLY=1; }
SECONDS_TO_RUN=${2:-60}
WORKERS=${3:-1}
JOBS=${JOBS:-4}

binary() {
    case "$1" in
        net_frames) echo net_fuzz ;;
        net_seq) echo net_seq_fuzz ;;
        shell) echo shell_fuzz ;;
        *) echo "unknown fuzz target: $1 (net_frames, net_seq, shell, all)" >&2; exit 2 ;;
    esac
}

options() {
    case "$1" in
        net_frames) echo "-max_len=8192" ;;
        net_seq) echo "-max_len=4096" ;;
        shell) echo "-max_len=1024 -dict=$ROOT/tests/fuzz/shell.dict" ;;
    esac
}

if [ "$TARGET" = all ]; then
    targets="net_frames net_seq shell"
else
    binary "$TARGET" >/dev/null
    targets=$TARGET
fi

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fsanitize-coverage-ignorelist=$(pwd)/tests/fuzz/coverage_ignore.txt" \
    -DKORAX_FUZZ=ON -DKORAX_BUILD_TARGET=OFF >/dev/null
for t in $targets; do
    cmake --build build/fuzz --target "$(binary "$t")" -j "$JOBS"
done
[ -n "$BUILD_ONLY" ] && exit 0

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# One input again: the trace variables make the targets print what the board did.
if [ -f "$SECONDS_TO_RUN" ]; then
    NET_FUZZ_TRACE=1 SHELL_FUZZ_TRACE=1 \
        "build/fuzz/tests/fuzz/$(binary "$TARGET")" $(options "$TARGET") "$SECONDS_TO_RUN"
    exit
fi

# Parallel jobs write their logs (fuzz-N.log) into build/fuzz/logs/TARGET.
fuzz() {
    t=$1
    mkdir -p "build/fuzz/corpus/$t" "build/fuzz/artifacts/$t" "build/fuzz/logs/$t"
    parallel=""
    if [ "$WORKERS" -gt 1 ]; then
        parallel="-jobs=$WORKERS -workers=$WORKERS"
    fi
    echo "fuzzing $t for ${SECONDS_TO_RUN}s with $WORKERS worker(s)"
    # shellcheck disable=SC2046,SC2086
    (cd "build/fuzz/logs/$t" &&
        "$ROOT/build/fuzz/tests/fuzz/$(binary "$t")" -max_total_time="$SECONDS_TO_RUN" \
            $(options "$t") $parallel -print_final_stats=1 \
            -artifact_prefix="$ROOT/build/fuzz/artifacts/$t/" \
            "$ROOT/build/fuzz/corpus/$t" "$ROOT/tests/fuzz/corpus/$t")
}
if [ "$TARGET" != all ]; then
    fuzz "$TARGET"
    exit
fi
# Every target at once; each one's output is shown when it is done, and any failure fails all.
failed=""
pids=""
for t in $targets; do
    mkdir -p "build/fuzz/logs/$t"
    fuzz "$t" >"build/fuzz/logs/$t/all.log" 2>&1 &
    pids="$pids $!"
done
set -- $pids
for t in $targets; do
    if ! wait "$1"; then
        failed="$failed $t"
    fi
    shift
    cat "build/fuzz/logs/$t/all.log"
done
if [ -n "$failed" ]; then
    echo "fuzzing found a fault in:$failed" >&2
    exit 1
fi
