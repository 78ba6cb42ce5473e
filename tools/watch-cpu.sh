#!/usr/bin/env bash
# What the loop watch behind a studio costs on the built-in MIDI server: a
# studio (MIDI In "Feeder" -> Transpose +12 -> MIDI Out "Feeder Sink") alone,
# then the same studio in front of an Activity tab that only watches for loops
# behind it, while MidiDaemon_bench's feeder plays RATE messages a second (a
# melody) into "Feeder" and takes what the studio sends at "Feeder Sink". The
# share of a core of the program and of each of its threads, and their
# wake-ups, over SECONDS, RUNS times each, under a private Xvfb (see
# tools/lib/app-cpu.sh).
#   tools/watch-cpu.sh BUILD_DIR [SECONDS] [RUNS] [RATE] [alone|watched...]
# With PERF_OUT=FILE set, the main thread is profiled over the window
# (perf record -e cpu-clock at PERF_FREQ samples a second, 499 by default)
# into FILE.<name>.<run>.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-15}
runs=${3:-3}
rate=${4:-1000}
cases=("${@:5}")
((${#cases[@]})) || cases=(alone watched)
source "$(dirname "$0")/lib/app-cpu.sh"

# The studio (its tools' settings as the document stores them, base64 of
# their JSON), alone and behind an Activity tab.
studio='{"id": "CCCCCCCC-0000-4000-8000-000000000001", "name": "Watch", "nodes": [
 {"id": "AAAAAAAA-0000-4000-8000-000000000001", "toolType": "MidiIn", "name": "MIDI In", "isEnabled": true,
  "positionX": 100.0, "positionY": 100.0, "sizeWidth": 200.0, "sizeHeight": 97.0,
  "configData": "eyJlbmRwb2ludFVuaXF1ZUlEIjogMTExMSwgImVuZHBvaW50TmFtZSI6ICJGZWVkZXIifQ=="},
 {"id": "AAAAAAAA-0000-4000-8000-000000000002", "toolType": "Transpose", "name": "Transpose", "isEnabled": true,
  "positionX": 200.0, "positionY": 100.0, "sizeWidth": 200.0, "sizeHeight": 97.0,
  "configData": "eyJzZW1pdG9uZXMiOiAxMiwgImZyb21DaGFubmVsT25seSI6IGZhbHNlLCAiZnJvbUNoYW5uZWwiOiAwfQ=="},
 {"id": "AAAAAAAA-0000-4000-8000-000000000003", "toolType": "MidiOut", "name": "MIDI Out", "isEnabled": true,
  "positionX": 300.0, "positionY": 100.0, "sizeWidth": 200.0, "sizeHeight": 97.0,
  "configData": "eyJlbmRwb2ludFVuaXF1ZUlEIjogMjIyMiwgImVuZHBvaW50TmFtZSI6ICJGZWVkZXIgU2luayIsICJub3RlT2ZmVmVsb2NpdHkiOiBmYWxzZSwgInBhc3NUaHJvdWdoIjogZmFsc2V9"}],
 "connections": [
  {"id": "BBBBBBBB-0000-4000-8000-000000000001", "sourceNodeID": "AAAAAAAA-0000-4000-8000-000000000001",
   "targetNodeID": "AAAAAAAA-0000-4000-8000-000000000002"},
  {"id": "BBBBBBBB-0000-4000-8000-000000000002", "sourceNodeID": "AAAAAAAA-0000-4000-8000-000000000002",
   "targetNodeID": "AAAAAAAA-0000-4000-8000-000000000003"}]}'
write_documents() { # home
    local tab='{"kind": "modular", "modularID": "CCCCCCCC-0000-4000-8000-000000000001", "title": "Watch"}'
    echo "{\"version\": 1, \"modulars\": [$studio], \"tabs\": [$tab]}" >"$1/alone.quorvane"
    echo "{\"version\": 1, \"modulars\": [$studio], \"tabs\": [{\"kind\": \"activity\", \"title\": \"Activity\"}, $tab]," \
        "\"selectedTabIndex\": 1}" >"$1/watched.quorvane"
}

for run in $(seq "$runs"); do
    for name in "${cases[@]}"; do
        home=$(fresh_home "$name$run")
        write_documents "$home"
        # The feeder first: the studio binds its ends by name as they appear.
        env $(run_env "$home") QUORVANE_FEED_SECONDS=$((seconds + 40)) QUORVANE_FEED_RATE="$rate" \
            QUORVANE_FEED_MELODY=1 QUORVANE_FEED_SINK=1 \
            "$build/bench/MidiDaemon_bench" --benchmark_filter=FeedRunningServer >"$home/feeder.log" 2>&1 &
        feeder=$!
        extra_pids=("$feeder")
        sleep 1
        start_app "$home" "$home/$name.quorvane"
        sleep 12  # past start-up, the studio bound and the watch following
        a=$(cpu "$pid")
        t0=$(date +%s.%N)
        thread_ticks "$pid" >"$home/threads0"
        if [ -n "${PERF_OUT:-}" ]; then
            perf record -q -e cpu-clock -F "${PERF_FREQ:-499}" --call-graph dwarf,16384 -t "$pid" \
                -o "$PERF_OUT.$name.$run" -- sleep "$seconds" >/dev/null 2>&1 || echo "perf record failed" >&2
        else
            sleep "$seconds"
        fi
        b=$(cpu "$pid")
        t1=$(date +%s.%N)
        thread_ticks "$pid" >"$home/threads1"
        span=$(python3 -c "print($t1 - $t0)")
        echo "run $run, $name: process $(share "$b - $a" "$span") % of a core"
        thread_report "$home/threads0" "$home/threads1" "$span"
        # What the watch heard in its last second, on each side.
        log=$(find "$home" -name loop.log 2>/dev/null | head -1 || true)
        [ -n "$log" ] && grep '\[RATE\]' "$log" | tail -3 | sed 's/^/    /'
        kill "$feeder" 2>/dev/null || true
        wait "$feeder" 2>/dev/null || true
        extra_pids=()
        stop_app
    done
done
