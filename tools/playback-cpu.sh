#!/usr/bin/env bash
# What the application costs while a studio plays: the share of one core its
# process takes over SECONDS (from /proc), and per thread its share and its
# wake-ups (context switches), started on a studio document under
# a private Xvfb of 1440x900, RUNS times, each with fresh settings.
#   tools/playback-cpu.sh BUILD_DIR [DOCUMENT] [SECONDS] [RUNS]
# BUILD_DIR is a build with the benchmarks (QUORVANE_BUILD_BENCH=ON). Without
# DOCUMENT, StudioPlayback_bench writes its five-tool studio (a Clock at 120
# BPM driving a Note Sequencer of six notes through Transpose to MIDI Out,
# and a MIDI In) and that is measured. Nothing else should run meanwhile.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${3:-15}
runs=${4:-3}
source "$(dirname "$0")/lib/app-cpu.sh"

document=${2:-}
if [ -z "$document" ]; then
    document=$work/five-tools.quorvane
    bench=$build/bench/StudioPlayback_bench
    if [ ! -x "$bench" ]; then
        echo "$bench is not built: build BUILD_DIR with QUORVANE_BUILD_BENCH=ON, or name a DOCUMENT" >&2
        exit 2
    fi
    if ! QT_QPA_PLATFORM=offscreen QUORVANE_BENCH_SMOKE=1 QUORVANE_PLAYBACK_DOCUMENT=$document \
        "$bench" --benchmark_filter='tools:5/running:1' >"$work/bench.log" 2>&1 || [ ! -s "$document" ]; then
        echo "StudioPlayback_bench did not write the five-tool studio:" >&2
        tail -20 "$work/bench.log" >&2
        exit 1
    fi
fi

for run in $(seq "$runs"); do
    home=$(fresh_home "$run")
    cp "$document" "$home/studio.quorvane"
    start_app "$home" "$home/studio.quorvane"
    sleep 8
    a=$(cpu "$pid"); t0=$(date +%s.%N)
    thread_ticks "$pid" >"$home/threads0"
    sleep "$seconds"
    b=$(cpu "$pid"); t1=$(date +%s.%N)
    thread_ticks "$pid" >"$home/threads1"
    echo "run $run: $(share "$b - $a" "$t1 - $t0") % of a core"
    thread_report "$home/threads0" "$home/threads1" "$(python3 -c "print($t1 - $t0)")"
    stop_app
done
