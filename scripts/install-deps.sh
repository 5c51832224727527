#!/usr/bin/env bash
# Installs the Debian packages a command needs: `run` what the run command
# builds and starts (the build tools, the product's libraries, the session
# bus, keyring and virtual display it may start), `test` that and what the
# tests, fuzzers and benchmarks add (the default).
# Fast when everything is already there: it only asks apt when something is missing.
set -euo pipefail

kind=${1:-test}

run_packages=(
  g++ cmake ninja-build pkg-config ccache
  libasio-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libexpat1-dev
  libpaho-mqtt-dev libsecret-1-dev libqrencode-dev libicu-dev libdbus-1-dev
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev libx11-dev libxcb1-dev libxcb-keysyms1-dev
  dbus gnome-keyring xvfb xauth trayer fonts-dejavu-core
)
# The tests' peers (broker, mail server, StatusNotifier hosts, key sender),
# their libraries, the sanitizing and fuzzing compiler, and the debugger a
# failed test uses to show what a peer that stopped answering was doing.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libplist-dev qt6-gtk-platformtheme
  xdotool mosquitto gdb
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  python3 python3-aiosmtpd python3-dbus python3-gi python3-cryptography python3-paho-mqtt
  libglib2.0-bin openssl curl fonts-inter imagemagick zbar-tools libfontconfig-dev
  clang libclang-rt-14-dev lld
)

case "$kind" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

# One query for the whole list: a query per package cost seconds on every run.
declare -A installed=()
while read -r name want flag state; do
  if [ "$want $flag $state" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
