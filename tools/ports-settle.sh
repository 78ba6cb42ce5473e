#!/usr/bin/env bash
# How long the application's window stays busy while another program's ports
# come and go: the application opens a document of one studio (MIDI In and
# MIDI Out) and one Activity tab (watching every source) under a private
# Xvfb of 1440x900; MidiDaemon_bench then makes PORTS virtual sources on the
# built-in MIDI server one after another, keeps them 8 s, and disposes them.
# For each half it reports how long the other program took, the settle time
# (from its first change until the application's main thread last used CPU
# before 1.5 s of rest) and the main thread's CPU, RUNS times, each with
# fresh settings.
#   tools/ports-settle.sh BUILD_DIR [PORTS] [RUNS]
# BUILD_DIR is a build with the benchmarks (QUORVANE_BUILD_BENCH=ON) and the
# programs. Nothing else should run meanwhile.
set -euo pipefail
build=$(cd "$1" && pwd)
ports=${2:-400}
runs=${3:-3}
source "$(dirname "$0")/lib/app-cpu.sh"

for run in $(seq "$runs"); do
    home=$(fresh_home "$run")
    python3 - "$home/ports.quorvane" <<'PY'
import base64, json, sys
def node(i, tool, name, config):
    return {"id": "AAAAAAAA-0000-4000-8000-00000000000%d" % i, "toolType": tool, "name": name,
            "isEnabled": True, "positionX": 100.0 * i, "positionY": 100.0, "sizeWidth": 200.0,
            "sizeHeight": 97.0, "configData": base64.b64encode(json.dumps(config).encode()).decode()}
studio = "CCCCCCCC-0000-4000-8000-000000000001"
doc = {"version": 1, "modulars": [{"id": studio, "name": "Ports", "nodes": [
    node(1, "MidiIn", "MIDI In", {"endpointUniqueID": 1111, "endpointName": "Churn 400"}),
    node(2, "MidiOut", "MIDI Out", {"endpointUniqueID": 2222, "endpointName": "Nowhere",
                                    "noteOffVelocity": False, "passThrough": False})],
    "connections": [{"id": "BBBBBBBB-0000-4000-8000-000000000001",
                     "sourceNodeID": "AAAAAAAA-0000-4000-8000-000000000001",
                     "targetNodeID": "AAAAAAAA-0000-4000-8000-000000000002"}]}],
    "tabs": [{"kind": "modular", "modularID": studio, "title": "Ports"}, {"kind": "activity", "title": "Activity"}],
    "selectedTabIndex": 1}
json.dump(doc, open(sys.argv[1], "w"))
PY
    start_app "$home" "$home/ports.quorvane"
    sleep 6
    # The other program runs here; the main thread's time on a CPU is sampled
    # every 20 ms, and a sample with 2 ms or more is busy (the window's own
    # ticks at rest take well under that). Each half settles
    # at the last busy sample before 1.5 s of rest, counted from when the
    # other program finished that half.
    env $(run_env "$home") python3 - "$pid" "$run" "$ports" \
        "$build/bench/MidiDaemon_bench" <<'PY'
import os, subprocess, sys, threading, time
pid, run, ports, bench = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
def ticks():  # nanoseconds on a CPU, exact (the stat file's ticks are sampled)
    return int(open("/proc/%s/task/%s/schedstat" % (pid, pid)).read().split()[0])
env = dict(os.environ, QUORVANE_CHURN_PORTS=ports, QUORVANE_CHURN_HOLD="8")
start = time.time()
churn = subprocess.Popen([bench, "--benchmark_filter=ChurnRunningServer"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
marks = {}
def read():
    for line in churn.stderr:
        marks.setdefault(line.strip(), time.time())
reader = threading.Thread(target=read)
reader.start()
samples = [(start, ticks())]
previous = samples[0][1]
while True:
    time.sleep(0.02)
    now, value = time.time(), ticks()
    if value - previous >= 2_000_000:  # busy: 10 % of a 20 ms sample
        samples.append((now, value))
    previous = value
    if churn.poll() is not None and now - max(samples[-1][0], marks.get("end", now)) >= 1.5:
        break
    if churn.poll() is not None:
        marks.setdefault("end", now)
reader.join()
if "made" not in marks or "disposing" not in marks:
    sys.exit("run %s: the other program did not make its ports" % run)
def half(name, begin, done, until):
    # The first rest of 1.5 s after the other program was done ends the half.
    before = [v for t, v in samples if t < begin]
    first = before[-1] if before else samples[0][1]
    settled, value = done, first
    for t, v in samples:
        if t < begin or t >= until:
            continue
        if t > done and t - settled >= 1.5:
            break
        if t >= done:
            settled = t
        value = v
    print("run %s: %s %s sources in %.2f s; settled %.2f s after, main thread %.2f s of CPU"
          % (run, name, ports, done - begin, settled - done, (value - first) / 1e9))
half("made", start, marks["made"], marks["disposing"])
half("disposed", marks["disposing"], marks["end"], float("inf"))
PY
    stop_app
done
