#!/usr/bin/env bash
# What the program costs at work beside the peers that do the same, on the
# real ALSA sequencer of the rig (shared/tools/alsa-vm), each pairing alone
# in a guest of its own:
#  1. a studio (MIDI In "Midi Through Port-0" -> Transpose +12 -> MIDI Out
#     "Rig Probe Studio") beside qmidiroute with one transpose rule (+12, its
#     log off, out to "Rig Probe Route"), both fed by the same stream through
#     Midi Through; the tray helper the program starts is measured too. After
#     the stream, the probe (a small client of the rig's own) sends a note each
#     10 ms to Midi Through (RIG_NOTES of them, 1,000 by default: the p99 is
#     the worst 1 %) and times each copy's arrival after the note's own
#     arrival from Midi Through: the median and p99 added delay of each, and
#     the ratio of the medians;
#  2. an Activity tab (watching every source and listening to every
#     destination, as a new tab does) beside aseqdump, both following the same
#     stream; the tab sees it twice, from Midi Through and at aseqdump;
#  3. watch: the studio of 1 alone, then the same studio in front of an
#     Activity tab that goes on watching for loops behind it: the program's
#     share of a core at rest and with the stream, and the studio's added
#     delay timed by the same probe after the stream, for each, in turn
#     RIG_ROUNDS times (3 by default); and the ratios watched / alone of the
#     rounds' sums, with the stream, at rest and of the p99 added delays.
# The program's threads are listed with their share and wake-ups a second.
# The stream is RATE messages a second (note on and off in turn, a melody)
# played by aplaymidi into Midi Through. Each process's share of a core over
# SECONDS comes from /proc; the ratios are what to compare (the guest's CPU is
# slower than the host's). Needs qmidiroute, Xvfb and alsa-utils on the host
# (the rig runs the host's programs).
#   tools/rig-cpu.sh BUILD_DIR [SECONDS] [RATE] [PAIRING...]
# PAIRING is studio, activity or watch (by default all three, in that order).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-15}
rate=${3:-1000}
notes=${RIG_NOTES:-1000}
rounds=${RIG_ROUNDS:-3}
pairings=("${@:4}")
((${#pairings[@]})) || pairings=(studio activity watch)
for pairing in "${pairings[@]}"; do
    case "$pairing" in studio | activity | watch) ;; *) echo "no pairing $pairing: studio, activity or watch" >&2; exit 2 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
app=$build/bin/Quorvane.app/Contents/MacOS/quorvane
[ -x "$app" ] || { echo "$app is not built" >&2; exit 2; }
command -v qmidiroute >/dev/null || { echo "qmidiroute is not installed (apt-get install qmidiroute)" >&2; exit 2; }
rig=${ALSA_VM_RUN:-}
for candidate in "$root/../shared/tools/alsa-vm/run.sh" "$root/../../shared/tools/alsa-vm/run.sh" \
    /work/shared/tools/alsa-vm/run.sh; do
    [ -z "$rig" ] && [ -f "$candidate" ] && rig=$candidate
done
[ -n "$rig" ] || { echo "the rig's run.sh is not found: set ALSA_VM_RUN" >&2; exit 2; }

# RIG_WORK: another work folder, so two runs on one build do not clobber each other.
work=${RIG_WORK:-$build/rig-cpu}
rm -rf "$work" && mkdir -p "$work"
python3 - "$work" "$rate" "$((seconds + 10))" <<'PY'
import base64, json, random, struct, sys
work, rate, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def node(i, tool, name, config):
    return {"id": "AAAAAAAA-0000-4000-8000-00000000000%d" % i, "toolType": tool, "name": name,
            "isEnabled": True, "positionX": 100.0 * i, "positionY": 100.0, "sizeWidth": 200.0,
            "sizeHeight": 97.0, "configData": base64.b64encode(json.dumps(config).encode()).decode()}

def wire(i, a, b):
    return {"id": "BBBBBBBB-0000-4000-8000-00000000000%d" % i,
            "sourceNodeID": "AAAAAAAA-0000-4000-8000-00000000000%d" % a,
            "targetNodeID": "AAAAAAAA-0000-4000-8000-00000000000%d" % b}

studio = "CCCCCCCC-0000-4000-8000-000000000001"
doc = {"version": 1, "modulars": [{"id": studio, "name": "Rig", "nodes": [
    node(1, "MidiIn", "MIDI In", {"endpointUniqueID": 1111, "endpointName": "Midi Through Port-0"}),
    node(2, "Transpose", "Transpose", {"semitones": 12, "fromChannelOnly": False, "fromChannel": 0}),
    node(3, "MidiOut", "MIDI Out", {"endpointUniqueID": 2222, "endpointName": "Rig Probe Studio",
                                    "noteOffVelocity": False, "passThrough": False})],
    "connections": [wire(1, 1, 2), wire(2, 2, 3)]}],
    "tabs": [{"kind": "modular", "modularID": studio, "title": "Rig"}]}
json.dump(doc, open(work + "/studio.quorvane", "w"))
json.dump({"version": 1, "modulars": [], "tabs": [{"kind": "activity", "title": "Activity"}], "selectedTabIndex": 0},
          open(work + "/activity.quorvane", "w"))
# The same studio in front of an Activity tab, which then only watches for loops.
doc["tabs"] = [{"kind": "activity", "title": "Activity"}] + doc["tabs"]
doc["selectedTabIndex"] = 1
json.dump(doc, open(work + "/probed-watch.quorvane", "w"))

# One track, 1000 ticks a quarter at 60 BPM: a tick is a millisecond.
events = bytearray(b"\x00\xff\x51\x03\x0f\x42\x40")
step = max(1, round(1000 / rate))
pick, recent = random.Random(105), []
for i in range(seconds * 1000 // step):
    events += bytes([step & 0x7F]) if step < 128 else bytes([0x81, step & 0x7F])
    # A melody over four octaves that plays no note again within eight: a
    # note sounding again within a few milliseconds is what a feedback loop
    # looks like, and the Activity tab would rightly mute it as one. Seeded,
    # so every run plays the same, and never repeating as a run or an
    # arpeggio would.
    if i % 2 == 0:
        note = pick.choice([n for n in range(36, 84) if n not in recent])
        recent = (recent + [note])[-8:]
    events += bytes([0x90, note, 100]) if i % 2 == 0 else bytes([0x80, note, 0])
events += b"\x00\xff\x2f\x00"
with open(work + "/stream.mid", "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 1000) + b"MTrk" + struct.pack(">I", len(events)) + events)

# qmidiroute: one map, every channel and note, +12, velocities as they come.
open(work + "/transpose.qmr", "w").write("1 0\nMIDI Map 1\n0 0\n0 0 0\n0 127 12\n0 127 0 127\n0 0\n0\n")
PY

cc -O2 -o "$work/probe" "$root/tools/lib/rig-probe.c" -lasound

cat >"$work/inside.sh" <<EOF
set -u
app=$app
seconds=$seconds
notes=$notes
rounds=$rounds
work=$work
EOF
cat >>"$work/inside.sh" <<'EOF'
pairing=$1
tmp=$(mktemp -d /tmp/qv-rig-XXXXXX)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
tick=$(getconf CLK_TCK)
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done' EXIT
client_of() { clients_of "$1" | head -1; }
wait_client() { for _ in $(seq 300); do [ -n "$(client_of "$1")" ] && return 0; sleep 0.2; done; echo "no client $1"; return 1; }
feeds() { aconnect -l | awk -v c="client $1:" 'index($0, c) == 1 {on = 1; next} /^client /{on = 0} on' | grep -q "Connecting To:.*\b$2:"; }
clients_of() { sed -n "s/^Client *\([0-9]*\) : \"$1\" .*/\1/p" /proc/asound/seq/clients; }
# A studio reads its inputs through a client of its own, named like the program's.
feeds_program() { local c; for c in $(clients_of "$2"); do feeds "$1" "$c" && return 0; done; return 1; }
wait_feeds() { for _ in $(seq 300); do feeds_program "$1" "$2" && return 0; sleep 0.2; done; echo "client $1 does not feed $2"; return 1; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# One line per thread: "tid name ticks switches" (the first thread as main), in
# one pass over /proc: forks are slow in the guest.
threads() {
    awk -v pid="$1" 'function tid() { split(FILENAME, p, "/"); return p[5] }
        FILENAME ~ /stat$/ && FNR == 1 {
            t = tid(); i = index($0, "("); j = match($0, /\) [A-Z] /)
            name[t] = (t == pid) ? "main" : substr($0, i + 1, j - i - 1); gsub(/ /, "_", name[t])
            split(substr($0, j + 2), f, " "); ticks[t] = f[12] + f[13]
        }
        /^(non)?voluntary_ctxt_switches:/ {w[tid()] += $2}
        END {for (t in name) print t, name[t], ticks[t], w[t] + 0}' /proc/"$1"/task/*/stat /proc/"$1"/task/*/status 2>/dev/null
}
pid_of() { pgrep -f "$1" | head -1; }
# measure NAME:PID...: share of a core and wake-ups a second over the window,
# then the first one's threads (threads of one name summed, the busiest first).
# Wake-ups are counted per thread: a thread that ends in the window takes its
# count with it (the kernel keeps no total), so it is left out rather than
# taken off; the share of a core comes from the process, dead threads included.
measure() {
    local spec pid
    declare -A a b
    local t0=$(date +%s.%N)
    for spec in "$@"; do pid=${spec#*:}; a[$spec]=$(ticks "$pid"); threads "$pid" >"$tmp/threads0.$pid"; done
    sleep "$seconds"
    for spec in "$@"; do pid=${spec#*:}; b[$spec]=$(ticks "$pid"); threads "$pid" >"$tmp/threads1.$pid"; done
    local span=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')
    for spec in "$@"; do
        pid=${spec#*:}
        awk -v n="${spec%%:*}" -v t="$((b[$spec] - a[$spec]))" -v s="$seconds" -v k="$tick" \
            'FILENAME == ARGV[1] {w0[$1] = $4; next} {w += $4 - w0[$1]}
             END {printf "    %-12s %6.2f %% of a core  %8.1f wake-ups/s\n", n, 100 * t / k / s, w / s}' \
            "$tmp/threads0.$pid" "$tmp/threads1.$pid"
        echo "${spec%%:*} $((b[$spec] - a[$spec]))" >>"$tmp/ticks"
    done
    pid=${1#*:}
    echo "    ${1%%:*}'s threads:"
    awk -v s="$span" -v k="$tick" 'FILENAME == ARGV[1] {t0[$1] = $3; w0[$1] = $4; next}
        {t[$2] += $3 - t0[$1]; w[$2] += $4 - w0[$1]}
        END {for (n in t) printf "      %-18s %6.2f %%  %8.1f wake-ups/s\n", n, 100 * t[n] / k / s, w[n] / s}' \
        "$tmp/threads0.$pid" "$tmp/threads1.$pid" | sort -k2 -rn
}
ratio() { awk -v a="$1" -v b="$2" '$1 == a {x += $2} $1 == b {y += $2} END {if (y > 0) printf "    %s / %s = %.2f\n", a, b, x / y; else print "    " b " used no CPU"}' "$tmp/ticks"; }
: >"$tmp/ticks"

# delay_check PROBE_PID: the probe's timing, once the stream has ended.
delay_check() {
    echo "    the delay check, after the stream:"
    kill -USR1 "$1"
    wait "$1"
    cat "$tmp/probe.txt"
}
# quit_app PID: the program and the tray helper it started end, and its clients go.
quit_app() {
    local helper
    helper=$(pid_of "MacOS/kestrul" || true)
    kill -TERM "$1"
    [ -n "$helper" ] && kill -TERM "$helper" 2>/dev/null
    for _ in $(seq 100); do [ -z "$(client_of Quorvane)" ] && break; sleep 0.2; done
}

if [ "$pairing" = studio ]; then
    echo "== a studio beside qmidiroute (and the tray helper)"
    "$work/probe" "$notes" >"$tmp/probe.txt" 2>&1 &
    probe_pid=$!
    pids+=($probe_pid)
    wait_client "Rig Probe"
    # qmidiroute 0.4.0 crashes on its first event while its event log is on, and
    # offers no option to start with it off: it runs on an X server of its own,
    # where its "Enable Log" box (bottom left of its default window) is clicked.
    Xvfb :7 -screen 0 1280x900x24 >/dev/null 2>&1 &
    pids+=($!)
    sleep 3
    DISPLAY=:7 QT_QPA_PLATFORM=xcb qmidiroute -p 1 "$work/transpose.qmr" >"$tmp/qmr.txt" 2>&1 &
    qmr_pid=$!
    pids+=($qmr_pid)
    wait_client qmidiroute
    sleep 10  # its window is up some time after its client
    DISPLAY=:7 python3 - 16 458 <<'PY'
import ctypes, sys
x11, xtst = ctypes.cdll.LoadLibrary("libX11.so.6"), ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 0)
xtst.XTestFakeButtonEvent(display, 1, 0, 0)
x11.XFlush(display)
PY
    q=$(client_of qmidiroute)
    aconnect 14:0 "$q:0" && aconnect "$q:1" "Rig Probe:3" || aconnect -l
    "$app" "$work/studio.quorvane" >"$tmp/app.txt" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    wait_client Quorvane && wait_feeds 14 Quorvane
    sleep 20  # past start-up, which the emulated CPU makes long
    aplaymidi -p 14:0 "$work/stream.mid" &
    play_pid=$!
    pids+=($play_pid)
    sleep 5
    kill -0 "$qmr_pid" 2>/dev/null || { echo "    qmidiroute ended:"; tail -5 "$tmp/qmr.txt"; }
    helper=$(pid_of "MacOS/kestrul" || true)
    echo "    (the tray helper watches: $(cat "$XDG_CONFIG_HOME"/quorvane/group.*.json 2>/dev/null | tr -d ' \n'))"
    measure "quorvane:$app_pid" "qmidiroute:$qmr_pid" ${helper:+"kestrul:$helper"}
    ratio quorvane qmidiroute
    [ -n "$helper" ] && ratio kestrul quorvane
    kill "$play_pid" 2>/dev/null
    sleep 2
    delay_check "$probe_pid"
    kill "$qmr_pid" 2>/dev/null
    quit_app "$app_pid"
    exit 0
fi

if [ "$pairing" = watch ]; then
    echo "== the studio alone, then in front of an Activity tab watching for loops behind it"
    # In turn, $rounds times: with one window a side, the engine thread's
    # share swung from one start of the program to the next by as much as
    # the watch costs.
    for doc in $(for _ in $(seq "$rounds"); do echo studio probed-watch; done); do
        name=$([ $doc = studio ] && echo alone || echo watched)
        # The probe first: the studio's MIDI Out binds to it by name.
        "$work/probe" "$notes" studio >"$tmp/probe.txt" 2>&1 &
        probe_pid=$!
        pids+=($probe_pid)
        wait_client "Rig Probe"
        "$app" "$work/$doc.quorvane" >"$tmp/app-$doc.txt" 2>&1 &
        app_pid=$!
        pids+=($app_pid)
        wait_client Quorvane && wait_feeds 14 Quorvane
        sleep 20  # past start-up
        echo "  $name, at rest:"
        measure "rest-$name:$app_pid"
        aplaymidi -p 14:0 "$work/stream.mid" &
        play_pid=$!
        pids+=($play_pid)
        sleep 3
        echo "  $name, with the stream:"
        measure "$name:$app_pid"
        kill "$play_pid" 2>/dev/null
        sleep 2
        delay_check "$probe_pid"
        sed -n "s/.* p99 \([0-9]*\) us.*/p99-$name \1/p" "$tmp/probe.txt" >>"$tmp/ticks"
        quit_app "$app_pid"
    done
    ratio watched alone
    ratio rest-watched rest-alone
    ratio p99-watched p99-alone
    exit 0
fi

echo "== an Activity tab beside aseqdump"
"$app" "$work/activity.quorvane" >"$tmp/app2.txt" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_client Quorvane && wait_feeds 14 Quorvane
aseqdump -p 14:0 >/dev/null 2>&1 &
dump_pid=$!
pids+=($dump_pid)
sleep 20
aplaymidi -p 14:0 "$work/stream.mid" &
pids+=($!)
sleep 5
measure "quorvane:$app_pid" "aseqdump:$dump_pid"
ratio quorvane aseqdump
EOF
cd "$work"
# Each pairing in a guest of its own: neither takes the other's CPUs.
status=0
for pairing in "${pairings[@]}"; do
    bash "$rig" --timeout $((600 + 300 * rounds)) -- bash "$work/inside.sh" "$pairing" || status=$?
done
exit "$status"
