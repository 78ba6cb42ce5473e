#!/usr/bin/env bash
# Builds the Quorvane application and its tray helper (Release, in build/app)
# and starts the application; any arguments go to it (e.g. --version).
# Without MIDI hardware it runs on the built-in MIDI server, without a sound
# card on the null audio output.
# Without a display it says so: QT_QPA_PLATFORM=offscreen runs it without one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/app
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quorvane quorvane-midi-server kestrul -j "$(nproc)"
exec "$build/bin/Quorvane.app/Contents/MacOS/quorvane" "$@"
