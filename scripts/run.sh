#!/usr/bin/env bash
# Starts the system: the simulated machine, the helper and (once it exists)
# the application, all meeting under $ZEL_MACHINE_DIR (default /tmp/zel-machine).
# Ctrl-C stops everything, the helper first so that it hands the fans back.
# ZEL_MACHINE_PROFILE picks the simulated machine (apple-silicon-laptop,
# apple-silicon-desktop, intel-laptop, fanless-laptop).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zel-machine zel-machine-ctl ZelHelper

export ZEL_MACHINE_DIR=${ZEL_MACHINE_DIR:-/tmp/zel-machine}
profile=${ZEL_MACHINE_PROFILE:-apple-silicon-laptop}
root=$(readlink -f "$build")
ctl="$root/MachineSim/zel-machine-ctl"
helper="$root/ZelHelper/ZelHelper"

sim_pid=""
helper_pid=""
cleanup() {
  if [ -n "$helper_pid" ]; then kill -TERM "$helper_pid" 2>/dev/null || true; wait "$helper_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 0' INT TERM

"$root/MachineSim/zel-machine" --profile "$profile" --writer-exe "$helper" &
sim_pid=$!
for _ in $(seq 100); do
  "$ctl" status >/dev/null 2>&1 && break
  sleep 0.1
done

# The helper opens the SMC once at start, so it comes after the machine.
ZEL_LOG_STDERR=1 ZEL_HELPER_ALLOWED_CLIENTS="$root/ZelApp/ZelApp" "$helper" &
helper_pid=$!

"$ctl" status
echo
echo "The simulated machine and the helper run in $ZEL_MACHINE_DIR; try: $ctl fans"
echo "The application is not built yet. Ctrl-C stops everything."
wait
