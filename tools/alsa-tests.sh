#!/usr/bin/env bash
# Runs the tests that need the kernel's ALSA sequencer and ALSA's own programs
# (alsa-utils): inside the alsa-vm rig, one VM boot for all of them, or here
# when this machine has /dev/snd/seq itself. Without either they are skipped,
# saying why. Usage: bash tools/alsa-tests.sh [build-dir [program-build-dir]]
# (default build/dev; the programs come from the second folder when given,
# as in CI, whose optimized build has them and whose sanitizer build most of
# the tests; a test program the first folder lacks is taken from the second)
# The rig is found at $ALSA_VM_RUN, else ../shared/tools/alsa-vm/run.sh from
# the repository (or from its parent folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=outside
if [ "${1:-}" = "--inside" ]; then
  mode=inside
  shift
fi
build=$(cd "${1:-$root/build/dev}" && pwd)
programs=$(cd "${2:-$build}" && pwd)

# The test programs and what each runs; every one of these needs the sequencer.
suites=(
  "platform/quorvane_platform_tests AlsaSequencer*:AlsaMidiBackend.*"
  "Quorvane/midi/quorvane_midi_tests *OnAlsa*"
  "Quorvane/systemmap/quorvane_systemmap_tests *OnAlsa*"
  "Quorvane/monitor/quorvane_monitor_tests *OnAlsa*"
  "Quorvane/session/root/quorvane_session_root_tests *OnAlsa*"
  "Quorvane/processors/quorvane_processors_tests *OnAlsa*"
)

inside() {
  cd "$build"  # writable in the rig: reports come back
  export QUORVANE_TEST_TIMEOUT=${QUORVANE_TEST_TIMEOUT:-240}  # compiled code runs 2-3x slower there
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tools/tsan.supp}
  local status=0 line program filter log
  log=$(mktemp)
  for line in "${suites[@]}"; do
    program=$build/${line%% *}
    filter=${line#* }
    [ -x "$program" ] || program=$programs/${line%% *}
    if [ ! -x "$program" ]; then
      echo "alsa-tests: ${line%% *} is built in neither $build nor $programs"
      status=1
      continue
    fi
    echo "== $program --gtest_filter=$filter"
    "$program" --gtest_filter="$filter" 2>&1 | tee "$log" || status=1
    # Inside the rig nothing may skip: a skip there means a test lost its sequencer.
    if [ "${ALSA_VM:-}" = 1 ] && grep -q '^\[  SKIPPED \]' "$log"; then
      echo "alsa-tests: tests skipped inside the rig"
      status=1
    fi
    if ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
      echo "alsa-tests: no test of $program passed"
      status=1
    fi
  done
  # The program's own run unplugs the rig's virmidi card: only there.
  if [ "${ALSA_VM:-}" = 1 ]; then
    echo "== the program on ALSA"
    bash "$root/tools/alsa-app-test.sh" "$programs" || status=1
  fi
  rm -f "$log"
  return "$status"
}

if [ "$mode" = inside ] || [ "${ALSA_VM:-}" = 1 ] || [ -e /dev/snd/seq ]; then
  inside
  exit $?
fi

rig=${ALSA_VM_RUN:-}
for candidate in "$root/../shared/tools/alsa-vm/run.sh" "$root/../../shared/tools/alsa-vm/run.sh"; do
  [ -n "$rig" ] && break
  [ -f "$candidate" ] && rig=$candidate
done
if [ -z "$rig" ] || [ ! -f "$rig" ]; then
  echo "alsa-tests: skipped: this machine has no ALSA sequencer (/dev/snd/seq) and the alsa-vm rig was not found"
  echo "alsa-tests: (set ALSA_VM_RUN to its run.sh)"
  exit 0
fi
if ! command -v aconnect >/dev/null; then
  echo "alsa-tests: alsa-utils is missing (bash tools/deps.sh installs it)"
  exit 1
fi
cd "$build"
exec bash "$rig" --timeout "${ALSA_TESTS_TIMEOUT:-1500}" -- bash "$root/tools/alsa-tests.sh" --inside "$build" "$programs"
