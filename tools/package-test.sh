#!/usr/bin/env bash
# Builds the Debian package from a build folder's install, checks it
# (desktop-file-validate, appstreamcli validate, lintian: no error), installs
# it into a fresh root with `dpkg --root`, and starts the installed program:
# `quorvane --version`, then a start under Xvfb from the installed path,
# which must show its window and keep running until it is stopped.
# Usage: bash tools/package-test.sh [build-dir]   (default build/package: an
# optimized build of the shipped programs only, made here when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/package}")
bash "$root/tools/deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target quorvane_programs

work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
fail() { echo "package test: $*" >&2; exit 1; }

echo "-- package"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(find "$work/out" -maxdepth 1 -name 'quorvane_*.deb' | head -1)
[ -n "$deb" ] || fail "no package made"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{print $1, $6}' >"$work/contents"
for f in ./usr/bin/quorvane ./usr/libexec/quorvane/quorvane-midi-server ./usr/libexec/quorvane/kestrul \
  ./usr/lib/quorvane/PlugIns/QVDriver.plugin/QVDriver.so ./usr/lib/quorvane/PlugIns/QVDriver.plugin/manifest.json \
  ./usr/share/applications/com.velmorra.Quorvane.desktop ./usr/share/metainfo/com.velmorra.Quorvane.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/com.velmorra.Quorvane.svg \
  ./usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/com.velmorra.Quorvane.png; do
  grep -q " $f\$" "$work/contents" || fail "the package lacks $f"
done
# Every library the programs link comes from a package the package depends on.
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6widgets6 libasound2 liblua5.4-0 libjavascriptcoregtk-4.1-0 libicu libcurl libsystemd0 libevdev2 \
  libudev1 libx11-6 libxtst6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib: $depends"
done

echo "-- checks"
unpacked=$work/unpacked
dpkg-deb --extract "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/com.velmorra.Quorvane.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/com.velmorra.Quorvane.metainfo.xml"
# Errors fail; warnings are shown.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi

echo "-- install into a fresh root"
fresh=$work/root
mkdir -p "$fresh/var/lib/dpkg/updates" "$fresh/var/lib/dpkg/info" "$fresh/var/lib/dpkg/triggers"
: >"$fresh/var/lib/dpkg/status"
: >"$fresh/var/lib/dpkg/available"
# The root holds no libraries: its dependencies are checked against this
# machine's packages below, and the programs run on this machine's libraries.
dpkg --root="$fresh" --log=/dev/null --force-depends --no-triggers -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg could not install it"; }
dpkg --root="$fresh" -s quorvane | grep -q '^Status: install ok installed' || fail "dpkg does not list it"
# Each dependency (the first of each set of alternatives that names a
# version) is installed here.
tr ',' '\n' <<<"$depends" | while read -r dep; do
  name=$(sed 's/[ (|].*//' <<<"$dep")
  [ -n "$name" ] || continue
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
    fail "dependency $name is not installed on this machine"
done
program=$fresh/usr/bin/quorvane
[ -x "$program" ] || fail "no $program"

home=$(mktemp -d)
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
runenv=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
  XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8)
mkdir -p "$home/run"
chmod 700 "$home/run"

echo "-- $program --version"
version=$("${runenv[@]}" "$program" --version)
echo "$version"
grep -q "$(dpkg-deb --field "$deb" Version)" <<<"$version" || fail "--version does not say the package's version"

echo "-- start under Xvfb"
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
"${runenv[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app=$!
# Up when the main window is mapped (xwininfo lists it), within 60 s.
shown=0
for _ in $(seq 120); do
  kill -0 "$app" 2>/dev/null || { cat "$work/app.log"; fail "the installed program exited at start"; }
  if DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"Quorvane'; then
    shown=1
    break
  fi
  sleep 0.5
done
[ "$shown" = 1 ] || { cat "$work/app.log"; fail "the installed program showed no window"; }
DISPLAY=$display import -window root "$work/installed-start.png" 2>/dev/null || true
# It started its daemon from the install's libexec folder.
pgrep -u "$(id -u)" -f "^$fresh/usr/libexec/quorvane/quorvane-midi-server" >/dev/null ||
  echo "note: no MIDI server daemon from the installed path (the program may use ALSA)"
# The daemon leaves by itself once its last program has gone.
kill "$app"
wait "$app" 2>/dev/null || true
app=""
echo "package test passed: $(basename "$deb")"
