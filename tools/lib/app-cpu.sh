# Sourced by the scripts that measure the application's CPU under Xvfb
# (tools/playback-cpu.sh, tools/activity-cpu.sh): a private Xvfb of 1440x900,
# a fresh home for each run with the welcome marked as seen, and CPU read
# from /proc. The caller sets `build` (a build folder with the programs).
app=$build/bin/Quorvane.app/Contents/MacOS/quorvane
if [ ! -x "$app" ]; then
    echo "$app is not built: name a build folder with the programs" >&2
    exit 2
fi
work=$(mktemp -d)
xvfb=""
pid=""
extra_pids=()
cleanup() {
    local p
    for p in "${extra_pids[@]}" ${pid:+"$pid"}; do kill "$p" 2>/dev/null || true; done
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

version=$("$app" --version | awk '{print $2}')
display=:$((300 + RANDOM % 200))
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
sleep 1.5
tick=$(getconf CLK_TCK)

# The environment of one run's programs: its own home, runtime folder
# (so its own MIDI server) and display.
run_env() { # home
    echo HOME="$1" XDG_RUNTIME_DIR="$1/run" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" \
        XDG_CACHE_HOME="$1/cache" XDG_STATE_HOME="$1/state" DISPLAY="$display"
}

# Starts the application in `home` with `args`; sets pid.
start_app() { # home args...
    local home=$1
    shift
    env $(run_env "$home") "$app" "$@" >>"$home/log" 2>&1 &
    pid=$!
}

stop_app() {
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
}

# A fresh home for run `n`: a first start makes the settings, then the
# welcome and the release notes are marked as seen. Prints the home.
fresh_home() { # n
    local home=$work/home$1 settings
    mkdir -p "$home/run" && chmod 700 "$home/run"
    start_app "$home"
    sleep 5
    stop_app
    settings=$(find "$home" -name standard.json | head -1)
    python3 - "$settings" "$version" <<'PY'
import json, sys
path, version = sys.argv[1], sys.argv[2]
settings = json.load(open(path))
settings.update({"welcomeSeen_v2": True, "lastKnownVersion": version, "whatsNewSeen_" + version: True})
json.dump(settings, open(path, "w"))
PY
    echo "$home"
}

# User plus system ticks of a process.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One line per thread of a process: "tid name ticks switches" (spaces in
# names as _, the first thread as main; switches: its context switches,
# voluntary and not, which count its wake-ups).
thread_ticks() { # pid
    python3 - "$1" <<'PY'
import os, sys
base = "/proc/%s/task" % sys.argv[1]
for tid in sorted(os.listdir(base), key=int):
    try:
        text = open("%s/%s/stat" % (base, tid)).read()
        status = open("%s/%s/status" % (base, tid)).read()
    except OSError:
        continue
    name = text[text.index("(") + 1:text.rindex(")")].replace(" ", "_")
    if tid == sys.argv[1]:
        name = "main"
    fields = text[text.rindex(")") + 2:].split()
    switches = sum(int(line.split()[1]) for line in status.splitlines()
                   if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
    print(tid, name, int(fields[11]) + int(fields[12]), switches)
PY
}

# Per thread name (threads of one name summed, the busiest first) between two
# thread_ticks readings: share of a core and wake-ups a second; then the total.
thread_report() { # before after seconds
    python3 - "$1" "$2" "$3" "$tick" <<'PY'
import sys
def read(path):
    return {tid: (name, int(t), int(w)) for tid, name, t, w in (line.split() for line in open(path))}
before, after = read(sys.argv[1]), read(sys.argv[2])
span, tick = float(sys.argv[3]), float(sys.argv[4])
by_name = {}
for tid, (name, t, w) in after.items():
    _, t0, w0 = before.get(tid, (name, 0, 0))
    a, b = by_name.get(name, (0, 0))
    by_name[name] = (a + t - t0, b + w - w0)
total_w = sum(w for _, w in by_name.values())
for name, (t, w) in sorted(by_name.items(), key=lambda e: (-e[1][0], -e[1][1])):
    if t > 0 or w > 0:
        print("    %-18s %5.1f %%  %7.1f wake-ups/s" % (name, 100.0 * t / tick / span, w / span))
print("    %-18s          %7.1f wake-ups/s" % ("all threads", total_w / span))
PY
}

# Share of a core between two readings, for ticks over seconds.
share() { # ticks seconds
    python3 -c "print('%.1f' % (100.0 * ($1) / $tick / ($2)))"
}
