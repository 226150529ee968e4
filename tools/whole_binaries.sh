#!/bin/sh
# Runs each unit and sim test binary in DIR whole, once in its own order and once shuffled: ctest
# gives every test a fresh process, so only these runs show a test that passes because of what
# ran before it, or fails because of it. The shuffle seed is fixed and printed so that a failure
# repeats (KORAX_SHUFFLE_SEED=N picks another); JOBS binaries run at once.
#   tools/whole_binaries.sh build/host/tests
set -e
dir=${1:-build/host/tests}
seed=${KORAX_SHUFFLE_SEED:-7919}
jobs=${JOBS:-2}
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
echo "whole binaries in $dir: in order, then shuffled with --gtest_random_seed=$seed"
for t in "$dir"/*_test; do
    echo "$t"
done | xargs -P "$jobs" -I{} sh -c '
    t={}; out="$1/$(basename "$t")"
    "$t" >"$out.order" 2>&1 || { echo "FAILED: $t"; grep -E "^\[  FAILED  \] [A-Za-z0-9_./]+$" "$out.order" | sort -u; touch "$1/failed"; }
    "$t" --gtest_shuffle --gtest_random_seed="$2" >"$out.shuffled" 2>&1 ||
        { echo "FAILED: $t --gtest_shuffle --gtest_random_seed=$2"; grep -E "^\[  FAILED  \] [A-Za-z0-9_./]+$" "$out.shuffled" | sort -u; touch "$1/failed"; }
' sh "$log" "$seed"
if [ -e "$log/failed" ]; then
    echo "whole binaries: a binary failed run whole (above)" >&2
    exit 1
fi
echo "whole binaries: every binary passed in order and shuffled"
