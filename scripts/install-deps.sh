#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the run need.
# Fast when everything is already there: it only asks apt when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev nlohmann-json3-dev libplist-dev libssl-dev libcurl4-openssl-dev
  libpaho-mqtt-dev libsecret-1-dev libqrencode-dev libicu-dev libexpat1-dev
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev libx11-dev libxcb1-dev libxcb-keysyms1-dev
  libdbus-1-dev qt6-gtk-platformtheme
  xvfb xauth xdotool trayer mosquitto gnome-keyring dbus
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  python3 python3-aiosmtpd python3-dbus python3-gi python3-cryptography python3-paho-mqtt
  libglib2.0-bin openssl curl fonts-dejavu-core fonts-inter imagemagick zbar-tools
  clang libclang-rt-14-dev lld
)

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
