#!/usr/bin/env bash
# Builds Quorvane and starts it. The application program does not exist yet:
# for now this builds every library, test and benchmark and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/app
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
app=$build/Quorvane/app/quorvane
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built the libraries; the Quorvane application itself is not written yet."
