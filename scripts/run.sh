#!/usr/bin/env bash
# Starts the system: the simulated machine with the helper as its launch
# daemon and, once it exists, the application, all meeting under
# $ZEL_MACHINE_DIR (default /tmp/zel-machine). Ctrl-C stops everything.
# ZEL_MACHINE_PROFILE picks the simulated machine (apple-silicon-laptop,
# apple-silicon-desktop, intel-laptop, fanless-laptop).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zel-machine zel-machine-ctl zel-log ZelHelper

export ZEL_MACHINE_DIR=${ZEL_MACHINE_DIR:-/tmp/zel-machine}
profile=${ZEL_MACHINE_PROFILE:-apple-silicon-laptop}
ctl="$build/MachineSim/zel-machine-ctl"
helper="$(readlink -f "$build")/ZelHelper/ZelHelper"
plist=com.brennick.Zel.Helper.plist
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The helper is the machine's only SMC writer and its launch daemon; the
# service manager starts it once it is registered and approved, restarts it
# if it dies and stops it (fans handed back) when the machine stops.
"$build/MachineSim/zel-machine" --profile "$profile" --writer-exe "$helper" \
  --daemon "$plist=$helper" --daemon-env ZEL_LOG_STDERR=1 \
  --daemon-env "ZEL_HELPER_STATE_DIR=$ZEL_MACHINE_DIR/helper-state" &
pids+=($!)
for _ in $(seq 100); do
  "$ctl" status >/dev/null 2>&1 && break
  sleep 0.1
done

# Until the application registers the helper itself, register it here and
# approve it as the user would in the system settings.
"$ctl" daemon register "$plist" >/dev/null
"$ctl" daemon approve "$plist" >/dev/null
for _ in $(seq 100); do
  [ -S "$ZEL_MACHINE_DIR/services/com.brennick.Zel.Helper.sock" ] && break
  sleep 0.1
done
"$ctl" status

echo
echo "The simulated machine runs in $ZEL_MACHINE_DIR with the helper as its launch daemon"
echo "(log: $ZEL_MACHINE_DIR/daemons/com.brennick.Zel.Helper.log); try: $ctl fans"
echo "The application is not built yet. Ctrl-C stops the machine and the helper."
wait
