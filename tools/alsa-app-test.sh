#!/usr/bin/env bash
# The whole program on the ALSA sequencer, run by tools/alsa-tests.sh inside
# the rig (QT_QPA_PLATFORM=offscreen). A studio MIDI In "VirMIDI 0-0" ->
# Transpose +12 -> MIDI Out to "Midi Through Port-0" and to aseqdump's port:
#  1. saved elsewhere (names, stale unique IDs): it binds by name, the log says
#     ALSA was chosen, notes written with amidi come out 12 higher at both;
#  2. the tray helper kestrul beside it has a client of its own, chooses ALSA
#     and starts no built-in MIDI server;
#  3. the virmidi card unplugged (unbound from its driver) with a key held and
#     back: the held note ends at once, the program runs on and the MIDI In
#     binds again by name;
#  4. after a restart, the studio saved with this machine's unique IDs binds
#     by ID alone; each time the program ends after SIGTERM (it prints the
#     time it took) and its client goes;
#  5. a zero-delay loop on Midi Through and 6. one through the program's own
#     virtual ports are caught and muted, whichever tab is in front, and
#     stopped where they run through the studio: its MIDI Out is switched
#     off, and the program is back at rest;
#  7. what only repeats is not a loop: a sender's resends, a drum roll and a
#     dense controller into aseqdump and into Midi Through (which echoes)
#     leave the Activity tab hearing both, and confirm nothing.
# Waits for states, never for times. Usage: bash tools/alsa-app-test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
bundle=$build/bin/Quorvane.app/Contents
app=$bundle/MacOS/quorvane
helper=$bundle/Helpers/kestrul.app/Contents/MacOS/kestrul
for p in "$app" "$helper"; do
  [ -x "$p" ] || { echo "alsa-app-test: $p is not built"; exit 1; }
done

work=$(mktemp -d /tmp/qv-app-XXXXXX)
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
failures=0
pids=()
fail() { echo "alsa-app-test: FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "alsa-app-test: ok: $*"; }
# until SECONDS COMMAND...: polls COMMAND until it succeeds; false after SECONDS.
until_true() {
  local limit=$1 start=$SECONDS
  shift
  until "$@"; do
    [ $((SECONDS - start)) -ge "$limit" ] && return 1
    sleep 0.1
  done
}
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# The programs log to syslog: collect it.
if [ ! -S /dev/log ]; then
  busybox syslogd -n -O "$work/syslog" &
  pids+=($!)
  until_true 20 test -S /dev/log || fail "no syslog socket"
fi
logged() { grep -q "$1" "$work/syslog" 2>/dev/null; }

stdbuf -oL aseqdump >"$work/dump.txt" 2>&1 &
pids+=($!)
# What reaches Midi Through comes out of it into VirMIDI 0-1, read raw.
aconnect 14:0 17:0
stdbuf -o0 amidi -p hw:0,1 -d >"$work/through.txt" 2>&1 &
pids+=($!)
until_true 30 grep -q "Waiting for data" "$work/dump.txt" || fail "aseqdump did not start"

root=$(cd "$(dirname "$0")/.." && pwd)
# Every client, also those without a port for others to list.
client_of() { sed -n "s/^Client *\([0-9]*\) : \"$1\" .*/\1/p" /proc/asound/seq/clients | head -1; }
has_client() { [ -n "$(client_of "$1")" ]; }
no_client() { [ -z "$(client_of "$1")" ]; }
subscribed() { # the virmidi port feeds one of the program's clients (a studio reads on one of its own)
  local v q
  v=$(client_of 'Virtual Raw MIDI 0-0')
  q=$(sed -n 's/^Client *\([0-9]*\) : "Quorvane" .*/\1/p' /proc/asound/seq/clients | paste -sd '|')
  [ -n "$v" ] && [ -n "$q" ] &&
    aconnect -l | awk -v c="client $v:" 'index($0, c) == 1 {on = 1; next} /^client /{on = 0} on' |
    grep -Eq "Connecting To:.*\b($q):"
}
send_until() { # FILE PATTERN HEX: writes HEX to hw:0,0 until PATTERN shows in FILE
  local n=0
  until grep -aq "$2" "$1"; do
    amidi -p hw:0,0 --send-hex "$3"
    n=$((n + 1))
    [ $n -ge 60 ] && return 1
    until_true 1 grep -aq "$2" "$1"
  done
}
start_app() { # DOCUMENT
  "$app" "$@" >>"$work/app.txt" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  until_true 300 has_client Quorvane || fail "no sequencer client 'Quorvane'"
}
exited() { # PID: it ended (a child not yet waited for stays as a zombie)
  [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
stop_app() {
  local start ended=1
  start=$(date +%s%N)
  kill -TERM "$app_pid"
  # An end takes a second or two on a machine; emulation on a loaded host is
  # slower, and the bound only stops a program that hangs.
  until_true 60 no_client Quorvane || ended=0
  if [ $ended = 1 ]; then
    # The client goes before the process: wait for the process too.
    until_true 60 exited "$app_pid" || ended=0
  fi
  local ms=$((($(date +%s%N) - start) / 1000000))
  echo "alsa-app-test: the program ended $((ms / 1000)).$(printf %03d $((ms % 1000))) s after SIGTERM"
  if [ $ended = 1 ]; then
    ok "the program ended after SIGTERM"
  else
    fail "the program did not end within 60 s of SIGTERM"
    until_true 120 no_client Quorvane || kill -KILL "$app_pid"
  fi
  until_true 60 no_client Quorvane && ok "the program's client is gone after it ended" ||
    fail "the program's client stayed"
  wait "$app_pid" 2>/dev/null
  echo "alsa-app-test: the program ended with status $?"
}
virmidi_plug() { echo snd_virmidi.0 >"/sys/bus/platform/drivers/snd_virmidi/$1"; }

python3 "$root/tools/alsa-studio.py" "$work/by-name.quorvane" names
python3 "$root/tools/alsa-studio.py" "$work/by-id.quorvane" ids

# 1. A studio saved elsewhere binds by name.
start_app "$work/by-name.quorvane"
until_true 60 logged "MIDI back end: the ALSA sequencer" && ok "the log says ALSA was chosen" ||
  fail "the log does not say ALSA was chosen"
until_true 60 subscribed && ok "MIDI In bound to VirMIDI 0-0 by name" || fail "MIDI In not bound: $(aconnect -l)"
send_until "$work/dump.txt" "note 72, velocity 100" "90 3C 64 80 3C 00" &&
  ok "note 60 into VirMIDI 0-0 came out as note 72 at aseqdump" || fail "nothing 12 higher at aseqdump"
send_until "$work/through.txt" "90 *48 *64" "90 3C 64 80 3C 00" && ok "and at Midi Through Port-0" ||
  fail "nothing at Midi Through Port-0: $(cat "$work/through.txt")"
if grep -aq "note 60" "$work/dump.txt"; then fail "the untransposed note reached aseqdump"; fi

# 2. The tray helper: its own client name, the same ports, no daemon.
# (The program's own clients, one per studio that reads a device, are all "Quorvane".)
ours=$(grep -c '^Client .* : "Quorvane"' /proc/asound/seq/clients || true)
"$helper" >"$work/kestrul.txt" 2>&1 &
helper_pid=$!
pids+=($helper_pid)
until_true 120 has_client kestrul && ok "kestrul has a client of its own, 'kestrul'" ||
  fail "no sequencer client 'kestrul': $(aconnect -l)"
[ "$(grep -c '^Client .* : "Quorvane"' /proc/asound/seq/clients)" = "$ours" ] || fail "kestrul took a client called Quorvane"
until_true 60 grep -q "kestrul.*\[app\] MIDI back end: the ALSA sequencer" "$work/syslog" &&
  ok "kestrul chose ALSA" || fail "kestrul did not choose ALSA"
if pgrep -f "MacOS/quorvane-midi-server" >/dev/null; then fail "the built-in MIDI server's daemon runs"; fi

# 3. The device unplugged with a key held, and back: its note ends as it goes
# (not when it is back), nothing crashes, the studio binds again.
send_until "$work/dump.txt" "note 77, velocity 100" "90 41 64" || fail "the held note did not reach aseqdump"
virmidi_plug unbind
until_true 30 no_client 'Virtual Raw MIDI 0-0' || fail "the virmidi card did not go"
until_true 30 grep -aqE "Note off .*note 77(,|$)|note 77, velocity 0" "$work/dump.txt" &&
  ok "the note held when the device went ended at once" || fail "the note held when the device went sounds on"
kill -0 "$app_pid" && ok "the program runs on without the device" || fail "the program ended when the device went"
virmidi_plug bind
until_true 30 has_client 'Virtual Raw MIDI 0-0' || fail "the virmidi card did not come back"
until_true 60 subscribed && ok "MIDI In bound again to VirMIDI 0-0" || fail "MIDI In not bound again: $(aconnect -l)"
send_until "$work/dump.txt" "note 74, velocity 100" "90 3E 64 80 3E 00" && ok "MIDI flows again" ||
  fail "nothing flows after the device came back"
kill -TERM "$helper_pid" 2>/dev/null  # it ends by itself when one already runs
stop_app

# 4. After a restart, a studio saved with this machine's unique IDs binds by ID alone.
start_app "$work/by-id.quorvane"
until_true 60 subscribed && ok "MIDI In bound by unique ID after a restart" || fail "MIDI In not bound by ID"
send_until "$work/dump.txt" "note 76, velocity 100" "90 40 64 80 40 00" && ok "and MIDI flows" ||
  fail "nothing flows after the restart"
stop_app

# 5. A zero-delay loop: a studio's MIDI In and MIDI Out both on Midi Through,
# one note played into it, goes round as fast as the program can pass it on.
# It is caught (the loop log confirms it and the monitor lets go of both
# sides) with the Activity tab in front, and with the studio in front.
# 6. The same loop through the program's own virtual ports: the MIDI In
# listens to its virtual input "Loop In", the MIDI Out announces on its
# virtual output "Loop Out", and aconnect joins the output to the input.
python3 "$root/tools/alsa-studio.py" "$work/note.mid" note
loop_log=$XDG_STATE_HOME/Quorvane/logs/loop.log
through_read() { # Midi Through's output feeds one of the program's clients
  aconnect -l | awk '/^client 14:/ {on = 1; next} /^client /{on = 0} on' | grep -q 'Connecting To'
}
own_port() { # NAME: client:port of the program's own port NAME
  awk -v name="\"$1\"" '/^Client/ {c = $2} /^  Port/ && index($0, ": " name " (") {sub(":", "", $2); print c ":" $2; exit}' \
    /proc/asound/seq/clients
}
own_looped() { # its virtual output feeds its virtual input
  local from to
  from=$(own_port 'Loop Out') to=$(own_port 'Loop In')
  [ -n "$from" ] && [ -n "$to" ] || return 1
  aconnect "$from" "$to" 2>/dev/null
  aconnect -l | grep -q "Connected From: .*\b${from}\b"
}
# loop_caught DOCUMENT WHAT READY SOURCE PORT: opens DOCUMENT, waits for
# READY, plays one note into PORT and waits for the loop from SOURCE to be
# confirmed and muted.
loop_caught() {
  local doc=$1 what=$2 ready=$3 source=$4 port=$5 start took notes=0
  rm -f "$loop_log"
  start_app "$doc"
  until_true 60 "$ready" || fail "the studio is not wired up ($what)"
  until_true 60 watched "$source" || fail "no loop watch hears $source ($what)"
  # A studio that binds only after the note came never passes it on: play
  # it again then, as send_until does.
  until grep -qs "CONFIRMED (fast): $source" "$loop_log" || [ $notes -ge 12 ]; do
    # The loop log is stamped on the monotonic clock, which /proc/uptime
    # follows here (nothing suspends the rig).
    start=$(cut -d' ' -f1 /proc/uptime)
    aplaymidi -p "$($port)" "$work/note.mid"
    notes=$((notes + 1))
    until_true 5 grep -qs "CONFIRMED (fast): $source" "$loop_log"
  done
  if grep -qs "CONFIRMED (fast): $source" "$loop_log"; then
    # From the loop's first traffic the program judged, and from the last aplaymidi's start, to the confirmation.
    took=$(awk -F'[][]' -v start="$start" '/FAST LOOP|RATE LIMIT/ && !first {first = $2}
      /CONFIRMED/ {printf "%d ms after its first traffic, %d ms after aplaymidi started", ($2 - first) * 1000, ($2 - start) * 1000; exit}' "$loop_log")
    ok "the zero-delay loop $what was caught $took (notes played: $notes)"
    grep -q "Disconnected source: $source" "$loop_log" && ok "and the monitor let go of it" ||
      fail "the caught loop was not muted ($what)"
    grep -q "Switched off MIDI Out of .*: the loop no longer runs through Quorvane" "$loop_log" &&
      ok "and the studio's MIDI Out into it was switched off" || fail "the loop was not stopped in the studio ($what)"
    start=$SECONDS
    until_true 60 resting "$app_pid" && ok "the program is back at rest $((SECONDS - start)) s after the catch" ||
      fail "the program still works after the catch ($what)"
  else
    fail "the zero-delay loop $what was not caught after $notes notes: $(grep -c CORRELATE "$loop_log") correlations"
  fi
  grep -m1 'THRESHOLD REACHED' "$loop_log"
  stop_app
}
resting() { # PID: it used less than a fifth of a core over one second
  local t0 t1
  t0=$(awk '{print $14 + $15}' "/proc/$1/stat")
  sleep 1
  t1=$(awk '{print $14 + $15}' "/proc/$1/stat")
  [ $((t1 - t0)) -lt $(($(getconf CLK_TCK) / 5)) ]
}
watched() { # SOURCE: a loop watch session lists it among its sources
  grep -qs "SESSION START\] Sources .*[:,] $1\(,\|$\)" "$loop_log"
}
through() { echo 14:0; }
loop_in() { own_port 'Loop In'; }
for front in 0 1; do
  what=$([ $front = 0 ] && echo "with the Activity tab in front" || echo "with the studio in front")
  python3 "$root/tools/alsa-studio.py" "$work/loop.quorvane" loop $front
  loop_caught "$work/loop.quorvane" "on Midi Through $what" through_read 'Midi Through Port-0' through
done
mkdir -p "$XDG_CONFIG_HOME/quorvane"
python3 "$root/tools/alsa-studio.py" "$XDG_CONFIG_HOME/quorvane/standard.json" ports
for front in 0 1; do
  what=$([ $front = 0 ] && echo "with the Activity tab in front" || echo "with the studio in front")
  python3 "$root/tools/alsa-studio.py" "$work/own.quorvane" own $front
  loop_caught "$work/own.quorvane" "through the own ports $what" own_looped 'Loop Out' loop_in
done

# 7. Repeats that do not multiply. VirMIDI 0-0 (written raw with amidi) feeds
# aseqdump and Midi Through, which echoes into VirMIDI 0-1: the Activity tab
# sees each message leave the source and reach both at once, over and over.
# With a studio in front the tab only watches for loops, and its input is
# read in longer batches: the repeats stay unconfirmed either way.
repeats() { # HEX COUNT: one write of COUNT copies of HEX
  local i out=""
  for ((i = 0; i < $2; i++)); do out+="$1 "; done
  amidi -p hw:0,0 --send-hex "$out"
}
passes() { grep -c 'a pass-through, not a loop' "$loop_log" 2>/dev/null || true; }
for front in 0 1; do
  what=$([ $front = 0 ] && echo "with the Activity tab in front" || echo "with a studio in front")
  cat >"$work/activity.quorvane" <<JSON
{"version": 1, "modulars": [{"id": "CCCCCCCC-0000-4000-8000-000000000002", "name": "Empty", "nodes": [], "connections": []}],
 "tabs": [{"kind": "activity", "title": "Activity"}, {"kind": "modular", "modularID": "CCCCCCCC-0000-4000-8000-000000000002", "title": "Empty"}],
 "selectedTabIndex": $front}
JSON
  rm -f "$loop_log"
  start_app "$work/activity.quorvane"
  v=$(client_of 'Virtual Raw MIDI 0-0') d=$(client_of aseqdump)
  aconnect "$v:0" "$d:0" && aconnect "$v:0" 14:0
  until_true 60 watched 'VirMIDI 0-0' || fail "no loop watch hears VirMIDI 0-0 ($what)"
  for shape in "90 3C 64" "99 26 7F 89 26 00" "B0 07 64"; do
    # Again until counted: the listener may follow aseqdump's new sender only after the first.
    before=$(passes) n=0
    until [ "$(passes)" -gt "${before:-0}" ] || [ $n -ge 10 ]; do
      repeats "$shape" 150
      n=$((n + 1))
      until_true 3 test "$(passes)" -gt "${before:-0}"
    done
    [ "$(passes)" -gt "${before:-0}" ] || fail "150 copies of $shape never reached the loop count ($what)"
  done
  if grep -q "CONFIRMED" "$loop_log"; then
    fail "repeats were confirmed as a loop $what: $(grep -m1 CONFIRMED "$loop_log")"
  else
    ok "resends, a drum roll and a dense controller into aseqdump and Midi Through confirm no loop $what"
  fi
  grep -q "Disconnected source" "$loop_log" && fail "the monitor let go of an endpoint ($what)" ||
    ok "and the monitor still hears them"
  aconnect -d "$v:0" "$d:0"
  aconnect -d "$v:0" 14:0
  stop_app
done

[ $failures -eq 0 ] || { echo "== app output"; tail -50 "$work/app.txt"; echo "== syslog"; tail -50 "$work/syslog"; }
rm -rf "$work"
[ $failures -eq 0 ] && echo "alsa-app-test: ALL OK"
exit $((failures > 0))
