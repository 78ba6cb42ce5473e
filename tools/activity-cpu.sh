#!/usr/bin/env bash
# What the Activity tab costs while it follows a stream: the share of one
# core the application's process and each of its threads take over SECONDS
# (from /proc) and their wake-ups (context switches), RUNS times, each with
# fresh settings under a private Xvfb of
# 1440x900. The application opens a document of one Activity tab (table and
# dashboard, watching every source); MidiDaemon_bench then sends it RATE
# messages a second (note pairs of a melody, one message per packet) from a virtual
# source of the built-in MIDI server, which the tab takes in as it appears.
#   tools/activity-cpu.sh BUILD_DIR [SECONDS] [RUNS] [RATE]
# BUILD_DIR is a build with the benchmarks (QUORVANE_BUILD_BENCH=ON) and the
# programs. The MIDI server's own share is shown too. Nothing else should
# run meanwhile. With PERF_OUT=FILE set, the main thread is also profiled
# over the window (perf record -e cpu-clock, call graphs from .eh_frame) into
# FILE.<run>, which `perf report -i FILE.<run> --children` reads; the
# figures then include perf's own cost.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-15}
runs=${3:-3}
rate=${4:-1000}
source "$(dirname "$0")/lib/app-cpu.sh"

for run in $(seq "$runs"); do
    home=$(fresh_home "$run")
    echo '{"version": 1, "modulars": [], "tabs": [{"kind": "activity", "title": "Activity"}], "selectedTabIndex": 0}' \
        >"$home/activity.quorvane"
    start_app "$home" "$home/activity.quorvane"
    sleep 5
    env $(run_env "$home") QUORVANE_FEED_SECONDS=$((seconds + 10)) QUORVANE_FEED_RATE="$rate" QUORVANE_FEED_MELODY=1 \
        "$build/bench/MidiDaemon_bench" --benchmark_filter=FeedRunningServer >"$home/feeder.log" 2>&1 &
    feeder=$!
    extra_pids=("$feeder")
    sleep 5  # the tab takes the source in and fills its history
    server=""
    for p in $(pgrep -u "$(id -u)" -f quorvane-midi-server || true); do
        grep -qz "^XDG_RUNTIME_DIR=$home/run\$" "/proc/$p/environ" 2>/dev/null && server=$p
    done
    a=$(cpu "$pid"); t0=$(date +%s.%N)
    thread_ticks "$pid" >"$home/threads0"
    [ -n "$server" ] && s0=$(cpu "$server")
    if [ -n "${PERF_OUT:-}" ]; then
        perf record -q -e cpu-clock -F ${PERF_FREQ:-499} --call-graph dwarf,16384 -t "$pid" -o "$PERF_OUT.$run" \
            -- sleep "$seconds" >/dev/null 2>&1 || echo "perf record failed" >&2
    else
        sleep "$seconds"
    fi
    b=$(cpu "$pid"); t1=$(date +%s.%N)
    thread_ticks "$pid" >"$home/threads1"
    [ -n "$server" ] && s1=$(cpu "$server")
    span=$(python3 -c "print($t1 - $t0)")
    echo "run $run: process $(share "$b - $a" "$span") % of a core;" \
        "MIDI server ${server:+$(share "$s1 - $s0" "$span")} %"
    # Per thread name, threads of one name summed, the largest first.
    thread_report "$home/threads0" "$home/threads1" "$span"
    kill "$feeder" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
    extra_pids=()
    stop_app
done
