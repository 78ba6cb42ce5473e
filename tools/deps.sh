#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (once; quick when
# everything is already there).
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libasound2-dev alsa-utils libevdev-dev libudev-dev libsystemd-dev dbus-daemon
  libxtst-dev libx11-dev xvfb
  liblua5.4-dev libjavascriptcoregtk-4.1-dev python3-mido
  qt6-base-dev fonts-dejavu-core libcurl4-openssl-dev libicu-dev
  imagemagick x11-apps xauth
  qt6-qpa-plugins fonts-noto-color-emoji
  lintian desktop-file-utils appstream dpkg-dev fakeroot x11-utils
  dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0 xclip valgrind
)
# tools/fuzz.sh also needs a clang with libFuzzer, tools/ci-load-proof.sh the
# load it runs CI beside; CI's build needs neither.
case "${1:-}" in
  --fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
  --load-proof) packages+=(stress-ng) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
