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
# A daemon ended here may still be writing its keyring as it goes: it is
# given two seconds to go before its folder does, and a folder it still
# filled is left to the system's temporary files rather than failing a run
# whose command passed.
cleanup() {
  pids=""
  for environ in $(grep -lzxsF "ZEL_KEYRING_SESSION=$home" /proc/[0-9]*/environ || true); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    kill "$pid" 2>/dev/null || true
    pids="$pids $pid"
  done
  tries=20
  while [ -n "$pids" ] && [ "$tries" -gt 0 ]; do
    alive=""
    for pid in $pids; do
      if kill -0 "$pid" 2>/dev/null; then alive="$alive $pid"; fi
    done
    pids=$alive
    tries=$((tries - 1))
    if [ -n "$pids" ]; then sleep 0.1; fi
  done
  rm -rf "$home" 2>/dev/null || rm -rf "$home" 2>/dev/null || true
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
