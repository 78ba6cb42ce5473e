#!/usr/bin/env bash
# Runs every fuzz program of fuzz/ for the given seconds each (default 60),
# three at a time, under AddressSanitizer and UndefinedBehaviorSanitizer,
# with at most 1 GB of memory each. Usage: tools/fuzz.sh [seconds] [names...]
# Corpora grow in build/fuzz/corpus/<name>/ (starting from seeds made from
# the tests' fixtures); inputs that break a program land in
# build/fuzz/findings/ and the logs in build/fuzz/logs/. Exits non-zero when
# any program found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash tools/deps.sh --fuzz

build=build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DQUORVANE_SANITIZE=address,undefined -DQUORVANE_FUZZ=ON \
    -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF
fi
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/quorvane-fuzz-ccache}
taskset -c 2-7 nice -n 10 cmake --build "$build" -j3 --target fuzz_targets fuzz_seeds

names=("$@")
if ((${#names[@]} == 0)); then
  for program in "$build"/fuzz/*_fuzz; do names+=("$(basename "${program%_fuzz}")"); done
fi
mkdir -p "$build/logs" "$build/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
run() {
  local name=$1
  mkdir -p "$build/corpus/$name"
  # libFuzzer stops at once on a folder that does not exist: a program
  # without seeds starts from its corpus alone.
  local folders=("$build/corpus/$name")
  if [ -d "$build/fuzz/seeds/$name" ]; then
    folders+=("$build/fuzz/seeds/$name")
  else
    echo "$name: no seeds, starting from its corpus"
  fi
  taskset -c 2-7 "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=1024 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    "${folders[@]}" >"$build/logs/$name.log" 2>&1
}
failed=0
pids=()
for name in "${names[@]}"; do
  run "$name" &
  pids+=("$!:$name")
  if ((${#pids[@]} == 3)); then
    entry=${pids[0]}
    wait "${entry%%:*}" || { echo "$(basename "${entry#*:}"): found something, see $build/logs/${entry#*:}.log"; failed=1; }
    pids=("${pids[@]:1}")
  fi
done
for entry in "${pids[@]}"; do
  wait "${entry%%:*}" || { echo "${entry#*:}: found something, see $build/logs/${entry#*:}.log"; failed=1; }
done

printf '%-12s %12s %8s %8s\n' target inputs coverage peak_mb
for name in "${names[@]}"; do
  log="$build/logs/$name.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo -)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo -)
  rss=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo -)
  printf '%-12s %12s %8s %8s\n' "$name" "${runs:--}" "${cov:--}" "${rss:--}"
done
exit $failed
