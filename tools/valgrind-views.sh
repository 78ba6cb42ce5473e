#!/usr/bin/env bash
# Runs the Qt view tests of an optimized build without sanitizers under
# Valgrind memcheck; any memory error fails the run. It catches what the
# sanitizer build cannot see: a view that frees an object while Qt itself
# (not instrumented) still walks it, e.g. a child freed inside a hide, show or
# close handler while Qt hides or shows the parent's children.
#
# Usage: tools/valgrind-views.sh <build-dir> [binary[:gtest-filter] ...]
# Without binaries, runs the default set below. <build-dir> must hold the test
# binaries built with -DCMAKE_BUILD_TYPE=RelWithDebInfo (no sanitizers).
# Logs go to <build-dir>/valgrind/<binary>.log. Runs up to 3 binaries at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/valgrind-views.sh <build-dir> [binary[:filter] ...]}
shift
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 2; }

# Each binary with the tests that build, show, hide and tear down whole views
# and windows (the slow rest of each binary adds nothing to this class).
default=(
  "quorvane_ui_tests:VisibilityWatcher.*:LayerHost*:Popover*:Sheet*:PaneHostView*"
  "quorvane_canvas_views_tests:ModularCanvasBridge*:ModularCanvasNSView*:NotesNodeView*"
  "quorvane_window_tests:ModularLayout*:RootView*:ContentView*:Dashboard*"
  "quorvane_chains_tests:ChainsNodeControlsView*:ChainsLayout*"
)
entries=("$@")
((${#entries[@]})) || entries=("${default[@]}")

out=$build/valgrind
mkdir -p "$out"
run() { # binary[:filter]
  local name=${1%%:*} filter=${1#*:} program
  [ "$filter" = "$1" ] && filter='*'
  program=$(find "$build" -name "$name" -type f -perm -u+x | head -1)
  [ -n "$program" ] || { echo "$name: not built in $build"; return 1; }
  local home
  home=$(mktemp -d)
  local start=$SECONDS
  # Memcheck runs code some 20 times slower: each test gets 10 minutes.
  if QUORVANE_TEST_TIMEOUT=600 HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home \
       valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --track-origins=no \
       --suppressions=tools/valgrind-views.supp --num-callers=30 \
       "$program" --gtest_filter="$filter" >"$out/$name.log" 2>&1; then
    echo "$name: clean ($((SECONDS - start)) s)"
  else
    echo "$name: memory errors or failures ($((SECONDS - start)) s), see $out/$name.log"
    grep -m5 -E '^==[0-9]+== (Invalid|Conditional|Use of|Mismatched)|\[  FAILED  \]' "$out/$name.log" || true
    rm -rf "$home"
    return 1
  fi
  rm -rf "$home"
}
failed=0
pids=()
for entry in "${entries[@]}"; do
  run "$entry" &
  pids+=("$!")
  if ((${#pids[@]} == 3)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
