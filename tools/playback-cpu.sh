#!/usr/bin/env bash
# What the application costs while a studio plays: the share of one core its
# process takes over SECONDS (from /proc), started on a studio document under
# a private Xvfb of 1440x900, RUNS times, each with fresh settings.
#   tools/playback-cpu.sh BUILD_DIR [DOCUMENT] [SECONDS] [RUNS]
# BUILD_DIR is a build with the benchmarks (QUORVANE_BUILD_BENCH=ON). Without
# DOCUMENT, StudioPlayback_bench writes its five-tool studio (a Clock at 120
# BPM driving a Note Sequencer of six notes through Transpose to MIDI Out,
# and a MIDI In) and that is measured. Nothing else should run meanwhile.
set -euo pipefail
build=$(cd "$1" && pwd)
app=$build/bin/Quorvane.app/Contents/MacOS/quorvane
seconds=${3:-15}
runs=${4:-3}
work=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

document=${2:-}
if [ -z "$document" ]; then
    document=$work/five-tools.quorvane
    QT_QPA_PLATFORM=offscreen QUORVANE_BENCH_SMOKE=1 QUORVANE_PLAYBACK_DOCUMENT=$document \
        "$build/bench/StudioPlayback_bench" --benchmark_filter='tools:5/running:1' >/dev/null 2>&1
fi
version=$("$app" --version | awk '{print $2}')

display=:$((300 + RANDOM % 200))
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
sleep 1.5
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for run in $(seq "$runs"); do
    home=$work/home$run
    mkdir -p "$home/run" && chmod 700 "$home/run"
    cp "$document" "$home/studio.quorvane"
    start() {
        HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
            XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state DISPLAY=$display "$app" "$@" >>"$home/log" 2>&1 &
        pid=$!
    }
    # A first start makes the settings; the welcome is then marked as seen.
    start
    sleep 5
    kill "$pid"; wait "$pid" 2>/dev/null || true
    settings=$(find "$home" -name standard.json | head -1)
    python3 - "$settings" "$version" <<'PY'
import json, sys
path, version = sys.argv[1], sys.argv[2]
settings = json.load(open(path))
settings.update({"welcomeSeen_v2": True, "lastKnownVersion": version, "whatsNewSeen_" + version: True})
json.dump(settings, open(path, "w"))
PY
    start "$home/studio.quorvane"
    sleep 8
    a=$(cpu "$pid"); t0=$(date +%s.%N)
    sleep "$seconds"
    b=$(cpu "$pid"); t1=$(date +%s.%N)
    python3 -c "print('run $run: %.1f %% of a core' % (100.0 * ($b - $a) / $tick / ($t1 - $t0)))"
    kill "$pid"; wait "$pid" 2>/dev/null || true
    pid=""
done
