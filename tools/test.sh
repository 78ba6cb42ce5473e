#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer (or, with
# --optimized, an optimized build without them) and runs the tests.
# Usage: bash tools/test.sh [--optimized] [--tests all|sanitized|optimized] [--no-bench] [build-dir]
#   --tests sanitized: only the test binaries of the libraries with threads,
#   parsers or raw buffers (quorvane_library's SANITIZED), which CI runs under
#   the sanitizers; --tests optimized: only the others (the Qt views', the
#   models', the end-to-end suite), which CI runs in its optimized build;
#   all (the default): every one.
#   --no-bench: leave the benchmarks out of the build.
#   The optimized build also builds the shipped programs (for tools/package-test.sh).
# Warnings are errors here (QUORVANE_WERROR), as in CI.
# Prints the time of each stage at the end (and appends them to
# <build-dir>/stage-times for .ci/run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
optimized=0
tests=all
bench=ON
build=""
while (($#)); do
  case "$1" in
    --optimized) optimized=1 ;;
    --tests) tests=$2; shift ;;
    --no-bench) bench=OFF ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
case "$tests" in all | sanitized | optimized) ;; *) echo "--tests takes all, sanitized or optimized" >&2; exit 2 ;; esac
build=${build:-$root/build/test}
jobs=$(nproc)
mkdir -p "$build"
: >"$build/stage-times"
name=$([ "$optimized" = 1 ] && echo opt || echo san)
stage() { # name start end
  printf '%-14s %5d s\n' "$1" $(($3 - $2)) | tee -a "$build/stage-times" >/dev/null
}

t0=$(date +%s)
bash "$root/tools/deps.sh"
t1=$(date +%s)
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR=ON -DQUORVANE_BUILD_BENCH=$bench
        -DQUORVANE_TEST_FLAGS=-O0)
if [ "$optimized" = 1 ]; then
  # -O1 without debug information: optimized enough that what inlining and
  # reordering expose shows, at a third less compile time than -O2 (the
  # processors); no debug information saves a third of compile and link time.
  # The test and benchmark programs' own files stay at -O0, the libraries
  # they call are optimized. Installed under /usr for the package.
  cmake -S "$root" -B "$build" "${common[@]}" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DQUORVANE_SANITIZE= -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
else
  # -O0 and line tables only (-g1): sanitizer reports keep file and line, and
  # the build spends no time optimising and little writing debug information.
  # -O0 compiles about a quarter faster than -O1; the tests run slower for it,
  # but their time is mostly starting processes, not running our code.
  cmake -S "$root" -B "$build" "${common[@]}" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" -DQUORVANE_SANITIZE=address,undefined >/dev/null
fi
t2=$(date +%s)
targets=()
if [ "$tests" != all ]; then
  targets=("quorvane_${tests}_tests")
  [ "$bench" = ON ] && targets+=(quorvane_benchmarks)
  [ "$optimized" = 1 ] && targets+=(quorvane_programs)
fi
status=0
# A failed build still reports its stage times below (and runs no tests).
# -k 0: one failed step does not hide the others' errors.
cmake --build "$build" -j "$jobs" ${targets[@]:+--target "${targets[@]}"} -- -k 0 || status=$?
t3=$(date +%s)
if [ "$optimized" = 0 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# Each test appends its time here (the test main does; it also stops a test
# that runs over 30 s).
export QUORVANE_TEST_TIMES="$build/test-times"
: >"$QUORVANE_TEST_TIMES"
labels=()
[ "$tests" != all ] && labels=(-L "^${tests}\$")
if [ "$status" -eq 0 ]; then
  ctest --test-dir "$build" -j "$jobs" --output-on-failure "${labels[@]}" | tee "$build/ctest.log" || status=$?
  # tee hides ctest's status; its summary line does not.
  grep -q '^100% tests passed' "$build/ctest.log" || status=1
fi
t4=$(date +%s)
echo "tests run (with the runs that tests start of their own program): $(wc -l <"$QUORVANE_TEST_TIMES"); slowest:"
sort -rn "$QUORVANE_TEST_TIMES" | head -10 | awk -F'\t' '{printf "  %7.2f s  %s\n", $1 / 1000, $2}' || true
stage install "$t0" "$t1"
stage "configure $name" "$t1" "$t2"
stage "build $name" "$t2" "$t3"
stage "tests $name" "$t3" "$t4"
cat "$build/stage-times"
exit "$status"
