#!/bin/sh
# Runs a command inside a private session bus with a Secret Service of its
# own: gnome-keyring with a fresh login keyring in a temporary HOME, unlocked
# with a throw-away password. The daemon leaves when the bus goes away.
set -eu
if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/zel-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$home/run"
status=0
env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
  dbus-run-session -- /bin/sh -c '
    printf "%s" keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    exec "$@"' keyring-session "$@" || status=$?
exit "$status"
