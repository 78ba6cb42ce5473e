#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs all tests; warnings are errors here (QUORVANE_WERROR), as in CI. Usage: bash tools/test.sh [build-dir]
# Prints the time of each stage at the end (and appends them to
# <build-dir>/stage-times for .ci/run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
jobs=$(nproc)
mkdir -p "$build"
: >"$build/stage-times"
stage() { # name start end
  printf '%-10s %5d s\n' "$1" $(($3 - $2)) | tee -a "$build/stage-times" >/dev/null
}

t0=$(date +%s)
bash "$root/tools/deps.sh"
t1=$(date +%s)
# -O0 and line tables only (-g1): sanitizer reports keep file and line, and
# the build spends no time optimising and little writing debug information.
# -O0 compiles about a quarter faster than -O1; the tests run slower for it,
# but their time is mostly starting processes, not running our code.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" \
  -DQUORVANE_TEST_FLAGS=-O0 -DQUORVANE_SANITIZE=address,undefined -DQUORVANE_WERROR=ON >/dev/null
t2=$(date +%s)
status=0
# A failed build still reports its stage times below (and runs no tests).
cmake --build "$build" -j "$jobs" || status=$?
t3=$(date +%s)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Each test appends its time here (the test main does; it also stops a test
# that runs over 30 s).
export QUORVANE_TEST_TIMES="$build/test-times"
: >"$QUORVANE_TEST_TIMES"
if [ "$status" -eq 0 ]; then
  ctest --test-dir "$build" -j "$jobs" --output-on-failure | tee "$build/ctest.log" || status=$?
fi
t4=$(date +%s)
echo "tests run (with the runs that tests start of their own program): $(wc -l <"$QUORVANE_TEST_TIMES"); slowest:"
sort -rn "$QUORVANE_TEST_TIMES" | head -10 | awk -F'\t' '{printf "  %7.2f s  %s\n", $1 / 1000, $2}' || true
stage install "$t0" "$t1"
stage configure "$t1" "$t2"
stage build "$t2" "$t3"
stage tests "$t3" "$t4"
cat "$build/stage-times"
exit "$status"
