#!/usr/bin/env bash
# Starts the system: the simulated machine with the helper as its launch
# daemon, then the application on the user's display (on a virtual display
# with a tray host when there is none), all meeting under $ZEL_MACHINE_DIR
# (default /run/zel-machine, a name only root can create). Ctrl-C stops the application (which hands the
# fans back), then the helper and the machine.
# Started with sudo from a desktop user's terminal, the machine and the
# helper run as root and the application as that user (SUDO_USER), who is
# the user at the machine, and the user's own clone is built as that user;
# from a root terminal everything runs as root.
# ZEL_MACHINE_PROFILE picks the simulated machine (apple-silicon-laptop,
# apple-silicon-desktop, intel-laptop, fanless-laptop).
set -euo pipefail
cd -P "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/run.sh needs root to start the simulated machine and its helper and to install the application" \
    "set-group-ID: run it with sudo, and the application runs as you." >&2
  exit 1
fi

# Who the application runs as: the user who asked through sudo, else root.
# as_user prefixes a command to run it as that user, with its own home and
# names; the rest of the environment (the display, what this script sets)
# goes along. Each program it starts replaces the one before (setpriv, env,
# setsid), so the process id taken is the program's own.
user=""
as_user=()
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  user=$SUDO_USER
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups env HOME="$home" USER="$user" LOGNAME="$user")
fi

build=build/run
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF)

# The build belongs to whoever owns the worktree. Built by root in the user's
# own clone, it would be root's there: the user could neither rebuild nor
# clean it, nor remove the clone, without sudo. So the user's clone is built
# as the user; a tree that is not the user's, or a build folder an earlier
# run left as root's (changing its owner from here would act, as root, on a
# path the user may move meanwhile), is built as root.
as_builder=()
if [ -n "$user" ] && [ "$(stat -c %u .)" = "$uid" ]; then
  not_theirs=""
  for folder in build "$build"; do
    if [ -e "$folder" ] && [ "$(stat -c %u "$folder")" != "$uid" ]; then not_theirs=$folder; break; fi
  done
  if [ -z "$not_theirs" ]; then
    as_builder=("${as_user[@]}")
  else
    echo "$not_theirs is not yours (an earlier run built it as root), so it is built as root again;" \
      "to have it built as you, make it yours first: sudo chown -R $user: build" >&2
  fi
fi

database=$(stat -c %y /var/lib/dpkg/status 2>/dev/null || true)
scripts/install-deps.sh run
# What was installed just now may change what the configuration finds.
reconfigure=""
[ "$(stat -c %y /var/lib/dpkg/status 2>/dev/null || true)" = "$database" ] || reconfigure=1

# Configuring costs seconds. Once configured, the build itself runs CMake
# again when a CMakeLists.txt or a globbed folder changes; only a tree
# configured elsewhere or with other options is configured again here.
configured() {
  local cache="$build/CMakeCache.txt" option wanted=()
  [ -f "$build/build.ninja" ] && [ -f "$cache" ] || return 1
  for option in "CMAKE_HOME_DIRECTORY=$PWD" CMAKE_GENERATOR=Ninja "${options[@]#-D}"; do
    wanted+=(-e "${option%%=*}:[A-Z]*=${option#*=}")
  done
  # Each entry stands once in the cache: all match when as many lines do.
  [ "$(grep -cx "${wanted[@]}" "$cache")" -eq $((${#wanted[@]} / 2)) ]
}
if [ -n "$reconfigure" ] || ! configured; then
  echo "Configuring the build in $build (a few seconds)..."
  "${as_builder[@]}" cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
fi
# The first build compiles everything: say so before the compiler's first
# line, which can take a while to come.
# About 20 CPU-minutes, measured cold (588 s on two idle cores).
if [ ! -x "$build/ZelApp/ZelApp" ]; then
  cores=$(nproc)
  echo "Building the simulated machine, the helper and the application in $build:" \
    "the first build compiles about 250 files, about $(((20 + cores - 1) / cores)) minutes on $cores idle cores" \
    "and longer while other work runs; later runs build only what changed."
fi
"${as_builder[@]}" cmake --build "$build" -j "$(nproc)" --target zel-machine zel-machine-ctl zel-log ZelHelper ZelAppProgram

# The machine's folder holds every socket the helper believes: under /run
# only root creates names, so no account can make it first; the machine
# refuses a folder another user owns or may write.
export ZEL_MACHINE_DIR=${ZEL_MACHINE_DIR:-/run/zel-machine}
profile=${ZEL_MACHINE_PROFILE:-apple-silicon-laptop}
ctl="$build/MachineSim/zel-machine-ctl"
helper="$(readlink -f "$build")/ZelHelper/ZelHelper"
app="$(readlink -f "$build")/ZelApp/ZelApp"
plist=com.brennick.Zel.Helper.plist
pids=()
app_pid=""
session=""
screen_folder=""
cleanup() {
  # Runs once, on the way out: a second Ctrl-C must not cut the hand-back short.
  trap '' INT TERM HUP
  # The application first, while the helper still runs to take the fans back.
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${session:-}" ]; then rm -rf "$session"; fi
  if [ -n "${screen_folder:-}" ]; then rm -rf "$screen_folder"; fi
}
# A signal ends the script, and the way out cleans up: trapped with cleanup
# itself, a signal would clean up and then let the script go on (starting
# programs after their machine had stopped) and clean up again at its exit,
# signalling process ids already reaped and perhaps reused.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Ctrl-C in the terminal signals its whole foreground process group. Each
# program below runs in a session of its own, so the signal reaches only this
# script, and cleanup stops them in order: were the display, the bus or the
# machine to go at the same moment, the application would lose them before it
# could hand the fans back.

# The helper serves only the application's own code: the application is
# installed set-group-ID to a group of the helper's own, which has no members,
# and the helper acts only on messages whose writer held that group (the
# kernel vouches for it). Such a program runs in the loader's secure-execution
# mode and cannot be attached to by its user. A fresh build replaces the
# file, so it is installed again whenever it is not. One already installed is
# left alone: changing its group drops the set-group-ID bit until the mode is
# set again, and a program started in between by a run beside this one (another
# profile from the same tree) would run without the group, refused by its helper.
group=zel-fan-control
getent group "$group" >/dev/null || groupadd --system "$group"
if [ "$(stat -c '%G %a' "$app")" != "$group 2755" ]; then
  chgrp "$group" "$app"
  chmod 2755 "$app"
fi

# The helper is the machine's only SMC writer and its launch daemon; the
# service manager starts it once it is registered and approved, restarts it
# if it dies and stops it (fans handed back) when the machine stops. Like a
# real system it keeps the registration and the approval across restarts, in
# the machine's folder. The helper admits the application built here as its
# client.
# The fans answer to the user at the machine (the helper lets only that
# user and root change them): here, the user who runs the application.
setsid "$build/MachineSim/zel-machine" --profile "$profile" --writer-exe "$helper" \
  --console-user "${user:-$(id -un)}" \
  --keep-registrations "$ZEL_MACHINE_DIR/registrations.json" \
  --daemon "$plist=$helper" --daemon-env ZEL_LOG_STDERR=1 \
  --daemon-env "ZEL_HELPER_STATE_DIR=$ZEL_MACHINE_DIR/helper-state" \
  --daemon-env "ZEL_HELPER_ALLOWED_CLIENTS=$app" \
  --daemon-env "ZEL_HELPER_CLIENT_GROUP=$group" &
machine_pid=$!
pids+=("$machine_pid")
for _ in $(seq 100); do
  "$ctl" status >/dev/null 2>&1 && break
  sleep 0.1
done

# The application's display: the user's, or a virtual one with a tray host
# (which starts once the display serves, after the session bus below: the two
# come up side by side).
virtual_display=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
  done
  # Its screen as it stands at every moment is a file (an X window dump) in
  # a folder of the application's user: no program to install, and the
  # windows drawn with transparency (the setup's sheet) are in it, where a
  # grab of the root window leaves them black.
  screen_folder=$(mktemp -d /tmp/zel-display.XXXXXX)
  if [ -n "$user" ]; then chown "$uid:$gid" "$screen_folder"; fi
  # Only the application's user may use the display. A server started
  # without a cookie takes every local account, which could then drive the
  # application and read its screen; this one takes only clients that show
  # the cookie made for the run, kept in that folder (handed to xauth on its
  # input, never on a command line others can read). The server and the
  # tray host run as that user too, so nothing of root's writes in the
  # user's folder.
  export XAUTHORITY="$screen_folder/Xauthority"
  "${as_user[@]}" install -m 600 /dev/null "$XAUTHORITY"  # xauth says so when it makes the file itself
  echo "add $display . $(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" |
    "${as_user[@]}" xauth -q -f "$XAUTHORITY" source -
  "${as_user[@]}" setsid Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp -auth "$XAUTHORITY" \
    -fbdir "$screen_folder" >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  virtual_display=1
  echo "No display: the application runs on the virtual display $DISPLAY with a tray host."
  echo "Its screen is the file $screen_folder/Xvfb_screen0 at every moment, an X window dump:" \
    "copy it to look at it (GIMP and ImageMagick open it; on a display, xwud -in FILE shows it)."
fi

# sudo leaves the user's runtime folder and session bus behind: those of the
# user's own login session are taken again where it has one.
if [ -n "$user" ] && [ -z "${XDG_RUNTIME_DIR:-}" ] && [ "$(stat -c '%u %a' "/run/user/$uid" 2>/dev/null)" = "$uid 700" ]; then
  export XDG_RUNTIME_DIR="/run/user/$uid"
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
fi

# What a root terminal (or a user without a login session) lacks comes from
# a folder of this run's own (0700, the application's user's), removed when
# the run ends.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  session=$(mktemp -d /tmp/zel-session.XXXXXX)
  mkdir -m 700 "$session/run"
  if [ -n "$user" ]; then chown -R "$uid:$gid" "$session"; fi
fi

# The runtime folder holds the application's single-instance lock. Without
# one Qt takes /tmp/runtime-<user>, which every such session shares, so a
# run would find the lock of an application started elsewhere and leave.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$session/run"
  echo "No runtime folder: the application uses one for this run alone ($XDG_RUNTIME_DIR)."
fi

# The application's session bus: the user's, or (a root terminal has none) a
# private one with a keyring of its own, where the secret store keeps the
# remote identity and the e-mail password. That keyring lives in the run's
# folder, unlocked with a password made for the run and kept nowhere; it goes
# when the run ends.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  "${as_user[@]}" setsid dbus-daemon --session --nofork --print-address=3 3>"$session/address" 2>"$session/bus.log" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$session/address" ] && break; sleep 0.1; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$session/address")
  [ -n "$DBUS_SESSION_BUS_ADDRESS" ] || { cat "$session/bus.log" >&2; echo "No session bus could be started." >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS
  head -c 24 /dev/urandom | base64 | tr -d '\n' |
    "${as_user[@]}" env HOME="$session" XDG_DATA_HOME="$session/data" XDG_RUNTIME_DIR="$session/run" \
      gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The keyring daemon does not always leave with its bus: stopped with the rest.
  keyring=$("${as_user[@]}" dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}' || true)
  if [ -n "$keyring" ]; then pids+=("$keyring"); fi
  echo "No session bus: the application uses a private one, with a keyring for this run alone ($session)."
fi

if [ -n "$virtual_display" ]; then
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
  "${as_user[@]}" setsid trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  pids+=($!)
fi

ZEL_LOG_STDERR=1 "${as_user[@]}" setsid "$app" "$@" &
app_pid=$!

# The application registers its helper when the user enables fan control in
# its first-run setup; approve it, whenever it waits for that, as the user
# would in the system settings.
(
  while true; do
    if "$ctl" --json daemons 2>/dev/null | grep -q '"statusText":"requires approval"'; then
      "$ctl" daemon approve "$plist" >/dev/null 2>&1 || true
    fi
    sleep 0.5
  done
) &
pids+=($!)
# A helper registered before (the machine keeps registrations across runs)
# starts with the machine: its status below shows it once it serves. One not
# registered yet starts only after the first-run setup, so nothing waits for it.
if "$ctl" --json daemons 2>/dev/null | grep -q '"statusText":"not registered"'; then
  if "$ctl" fans 2>/dev/null | grep -q '^fan '; then
    helper_note="The helper is not registered yet: the first-run setup's \"Enable Fan Control\" registers it."
  else
    # Nothing to enable: the setup says this machine has no fans to control.
    helper_note="This machine has no fans to control: the application only monitors it, and its helper is not needed."
  fi
else
  helper_note=""
  for _ in $(seq 100); do
    [ -S "$ZEL_MACHINE_DIR/services/com.brennick.Zel.Helper.sock" ] && break
    sleep 0.1
  done
fi
"$ctl" status

echo
if [ -n "$helper_note" ]; then echo "$helper_note"; fi
# The machine's control socket and the helper's log are root's: the
# commands to look at them are given as the user would type them, from any
# folder, for this machine's folder.
look="sudo $(readlink -f "$ctl")"
[ "$ZEL_MACHINE_DIR" = /run/zel-machine ] || look+=" --dir $ZEL_MACHINE_DIR"
echo "The simulated machine (pid $machine_pid) runs in $ZEL_MACHINE_DIR with the helper as its launch daemon, both as root."
echo "Its fans: $look fans"
echo "The helper's log, once it runs: sudo cat $ZEL_MACHINE_DIR/daemons/com.brennick.Zel.Helper.log"
echo "ZelApp (pid $app_pid) samples the machine and writes its log to this terminal (ZEL_LOG_STDERR)."
echo "Ctrl-C stops the application, the helper and the machine."
wait "$app_pid" || true
app_pid=""
