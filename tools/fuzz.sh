#!/bin/sh
# Builds the libFuzzer targets with clang in build/fuzz and runs the network frame fuzzer.
# Usage: tools/fuzz.sh [seconds]   (default 60)
# The seeds in tests/fuzz/corpus/net_frames are read; new inputs go to build/fuzz/corpus.
set -e
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
JOBS=${JOBS:-4}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DKORAX_FUZZ=ON -DKORAX_BUILD_TARGET=OFF >/dev/null
cmake --build build/fuzz --target net_fuzz -j "$JOBS"

mkdir -p build/fuzz/corpus
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build/fuzz/tests/fuzz/net_fuzz -max_total_time="$SECONDS_TO_RUN" -max_len=8192 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/ \
    build/fuzz/corpus tests/fuzz/corpus/net_frames
