#!/usr/bin/env bash
# Whether CI passes on a loaded or a small machine: runs `.ci/run` in a fresh
# clone of this repository's HEAD, RUNS times beside CPU load (stress-ng with
# two workers per core the run may use, both pinned to the same cores), then
# once on two of those cores with an empty compiler cache, as a new machine
# would. Reports each run's result, its time and its failed steps, and keeps
# every run's output.
# Usage: bash tools/ci-load-proof.sh [--runs N] [--cores LIST] [--no-cold] [--keep] [--work DIR]
#   --runs N      loaded runs (default 3; 0 for none)
#   --cores LIST  the CPUs (a taskset list such as 8-11) the runs and their
#                 load share, so a shared machine keeps the others free
#                 (default: every CPU this shell may use)
#   --no-cold     leave out the two-core run with an empty cache
#   --keep        keep the clones (each is several GB once built)
#   --work DIR    where clones, logs and the summary go (default build/ci-load-proof)
# The loaded runs use the compiler cache .ci/run uses ($CCACHE_DIR or its
# default); the cold run a new, empty one. Exit status: non-zero when any run
# failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
cores=""
cold=1
keep=0
work=$root/build/ci-load-proof
while (($#)); do
  case "$1" in
    --runs) runs=$2; shift ;;
    --cores) cores=$2; shift ;;
    --no-cold) cold=0 ;;
    --keep) keep=1 ;;
    --work) work=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

bash "$root/tools/deps.sh" --load-proof || exit 1
[ -n "$cores" ] || cores=$(taskset -cp $$ | sed 's/.*: //')
# The CPUs of the list, one a line (a list such as 0-3,8,10-11).
cpus=$(tr ',' '\n' <<<"$cores" | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
count=$(wc -l <<<"$cpus")
two=$(head -2 <<<"$cpus" | paste -sd,)
[ "$count" -ge 2 ] || { echo "ci-load-proof: --cores names fewer than two CPUs" >&2; exit 2; }
if ! git -C "$root" diff --quiet HEAD; then
  echo "ci-load-proof: uncommitted changes are not in the clones; HEAD is tested"
fi
head=$(git -C "$root" rev-parse --short HEAD)
mkdir -p "$work"
work=$(cd "$work" && pwd)
summary=$work/summary.txt
: >"$summary"
# The ALSA rig, found from this checkout: a clone elsewhere has no ../shared beside it.
for candidate in "$root/../shared/tools/alsa-vm/run.sh" "$root/../../shared/tools/alsa-vm/run.sh"; do
  if [ -z "${ALSA_VM_RUN:-}" ] && [ -f "$candidate" ]; then
    ALSA_VM_RUN=$(cd "$(dirname "$candidate")" && pwd)/run.sh
    export ALSA_VM_RUN
  fi
done

status=0
stress_pid=""
stop_stress() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null
    wait "$stress_pid" 2>/dev/null
    stress_pid=""
  fi
}
trap stop_stress EXIT

one_run() { # name cpu-list cache-dir load(0|1)
  local name=$1 on=$2 cache=$3 load=$4 clone=$work/$1 log=$work/$1.log start took rc failed
  rm -rf "$clone"
  git clone -q --no-local "$root" "$clone" && git -C "$clone" checkout -q --detach "$head" || {
    echo "ci-load-proof: cannot clone $root" >&2
    return 1
  }
  if [ "$load" = 1 ]; then
    # Two workers per core, on the run's own cores.
    taskset -c "$on" stress-ng --cpu $((2 * $(tr ',' '\n' <<<"$on" |
      awk -F- '{ n += ($2 == "" ? 1 : $2 - $1 + 1) } END { print n }'))) --timeout 0 >/dev/null 2>&1 &
    stress_pid=$!
  fi
  echo "== $name: .ci/run of $head on CPUs $on$([ "$load" = 1 ] && echo ", beside stress-ng"), CCACHE_DIR=$cache"
  start=$(date +%s)
  (cd "$clone" && CI=true CCACHE_DIR=$cache taskset -c "$on" bash .ci/run) >"$log" 2>&1
  rc=$?
  took=$(($(date +%s) - start))
  stop_stress
  failed=$(sed -n 's/^failed: //p' "$log" | tail -1)
  # What failed, beside the summary: the test logs of both builds.
  if [ "$rc" -ne 0 ]; then
    for build in ci ci-opt; do
      [ -f "$clone/build/$build/ctest.log" ] && cp "$clone/build/$build/ctest.log" "$work/$name-$build-ctest.log"
    done
    [ -d "$clone/build/ci-opt/test-artifacts/e2e" ] && cp -r "$clone/build/ci-opt/test-artifacts/e2e" "$work/$name-e2e"
  fi
  printf '%-8s %s  %dm%02ds  CPUs %s%s%s\n' "$name" "$([ "$rc" -eq 0 ] && echo passed || echo FAILED)" \
    $((took / 60)) $((took % 60)) "$on" "$([ "$load" = 1 ] && echo " + stress-ng")" \
    "${failed:+  failed steps: $failed}" | tee -a "$summary"
  sed -n '/^== stage times/,$p' "$log" | sed 's/^/    /' >>"$summary"
  [ "$keep" = 1 ] || rm -rf "$clone"
  return "$rc"
}

for i in $(seq "$runs"); do
  one_run "loaded-$i" "$cores" "${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}" 1 || status=1
done
if [ "$cold" = 1 ]; then
  empty=$work/ccache-empty
  rm -rf "$empty"
  mkdir -p "$empty"
  one_run cold "$two" "$empty" 0 || status=1
  rm -rf "$empty"
fi
echo "== summary ($summary)"
cat "$summary"
exit "$status"
