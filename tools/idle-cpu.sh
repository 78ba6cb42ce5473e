#!/usr/bin/env bash
# What the application costs at rest: one studio (the five-tool studio of
# StudioPlayback_bench, its Clock stopped) and one Activity tab, nothing
# playing, no MIDI arriving. The share of one core its process takes over
# SECONDS and its wake-ups (context switches of all its threads), per thread
# too, from /proc, RUNS times, each with fresh settings under a private Xvfb
# of 1440x900. The tray helper's and the MIDI server's totals are shown too.
# The last argument says which tab is in front: the studio's (default) or the Activity tab.
#   tools/idle-cpu.sh BUILD_DIR [SECONDS] [RUNS] [studio|activity]
# BUILD_DIR is a build with the benchmarks (QUORVANE_BUILD_BENCH=ON) and the
# programs. Nothing else should run meanwhile.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-20}
runs=${3:-3}
shown=${4:-studio}
case "$shown" in studio) shown_index=0 ;; activity) shown_index=1 ;; *) echo "SHOWN is studio or activity" >&2; exit 2 ;; esac
source "$(dirname "$0")/lib/app-cpu.sh"

bench=$build/bench/StudioPlayback_bench
if [ ! -x "$bench" ]; then
    echo "$bench is not built: build BUILD_DIR with QUORVANE_BUILD_BENCH=ON" >&2
    exit 2
fi
if ! QT_QPA_PLATFORM=offscreen QUORVANE_BENCH_SMOKE=1 QUORVANE_PLAYBACK_DOCUMENT=$work/five-tools.quorvane \
    "$bench" --benchmark_filter='tools:5/running:1' >"$work/bench.log" 2>&1 || [ ! -s "$work/five-tools.quorvane" ]; then
    echo "StudioPlayback_bench did not write the five-tool studio:" >&2
    tail -20 "$work/bench.log" >&2
    exit 1
fi
# The Clock saved stopped; the studio's tab and an Activity tab.
python3 - "$work/five-tools.quorvane" "$work/idle.quorvane" "$shown_index" <<'PY'
import base64, json, sys
doc = json.load(open(sys.argv[1]))
studio = doc["modulars"][0]
for node in studio["nodes"]:
    config = json.loads(base64.b64decode(node["configData"]))
    if "wasRunning" in config:
        config["wasRunning"] = False
        node["configData"] = base64.b64encode(json.dumps(config).encode()).decode()
doc["tabs"] = [{"kind": "modular", "modularID": studio["id"], "title": studio["name"]},
               {"kind": "activity", "title": "Activity"}]
doc["selectedTabIndex"] = int(sys.argv[3])
json.dump(doc, open(sys.argv[2], "w"))
PY

# The process of `name` started for this run's home, if any.
helper_pid() { # home name
    local p found=""
    for p in $(pgrep -u "$(id -u)" -x "$2" || true); do
        grep -qz "^XDG_RUNTIME_DIR=$1/run\$" "/proc/$p/environ" 2>/dev/null && found=$p
    done
    echo "$found"
}
switches() { # pid
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {print n + 0}'
}

for run in $(seq "$runs"); do
    home=$(fresh_home "$run")
    cp "$work/idle.quorvane" "$home/idle.quorvane"
    start_app "$home" "$home/idle.quorvane"
    sleep 10  # past start-up
    others=()
    for name in kestrul quorvane-midi-s; do
        p=$(helper_pid "$home" "$name")
        [ -n "$p" ] && others+=("$name:$p")
    done
    declare -A c0=() w0=()
    for o in "${others[@]}"; do c0[$o]=$(cpu "${o#*:}"); w0[$o]=$(switches "${o#*:}"); done
    a=$(cpu "$pid"); t0=$(date +%s.%N)
    thread_ticks "$pid" >"$home/threads0"
    sleep "$seconds"
    b=$(cpu "$pid"); t1=$(date +%s.%N)
    thread_ticks "$pid" >"$home/threads1"
    span=$(python3 -c "print($t1 - $t0)")
    echo "run $run: quorvane $(share "$b - $a" "$span") % of a core"
    thread_report "$home/threads0" "$home/threads1" "$span"
    for o in "${others[@]}"; do
        p=${o#*:}
        [ -d "/proc/$p" ] || continue
        c=$(cpu "$p"); w=$(switches "$p")
        echo "    ${o%%:*}: $(share "$c - ${c0[$o]}" "$span") % of a core," \
            "$(python3 -c "print('%.1f' % (($w - ${w0[$o]}) / $span))") wake-ups/s"
    done
    stop_app
done
