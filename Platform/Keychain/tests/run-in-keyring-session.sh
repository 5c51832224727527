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
# A keyring daemon the bus started late, on a loaded machine, can outlive the
# bus and keep the test's output open (the bus hands its services its own),
# so that whoever reads that output waits for it. Every process of the
# session carries the marker below, and what is left of them is ended here.
cleanup() {
  for environ in $(grep -lzxsF "ZEL_KEYRING_SESSION=$home" /proc/[0-9]*/environ || true); do
    pid=${environ#/proc/}
    kill "${pid%/environ}" 2>/dev/null || true
  done
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$home/run"
status=0
env ZEL_KEYRING_SESSION="$home" HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
  dbus-run-session -- /bin/sh -c '
    printf "%s" keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    exec "$@"' keyring-session "$@" || status=$?
exit "$status"
