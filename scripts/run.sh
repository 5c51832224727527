#!/usr/bin/env bash
# Starts the system: the simulated machine and, as they exist, the helper and
# the application, all meeting under $ZEL_MACHINE_DIR (default /tmp/zel-machine).
# Ctrl-C stops everything. ZEL_MACHINE_PROFILE picks the simulated machine
# (apple-silicon-laptop, apple-silicon-desktop, intel-laptop, fanless-laptop).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zel-machine zel-machine-ctl

export ZEL_MACHINE_DIR=${ZEL_MACHINE_DIR:-/tmp/zel-machine}
profile=${ZEL_MACHINE_PROFILE:-apple-silicon-laptop}
ctl="$build/MachineSim/zel-machine-ctl"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

writer=()
helper="$PWD/$build/ZelHelper/ZelHelper"
[ -x "$helper" ] && writer=(--writer-exe "$helper")
"$build/MachineSim/zel-machine" --profile "$profile" "${writer[@]}" &
pids+=($!)
for _ in $(seq 100); do
  "$ctl" status >/dev/null 2>&1 && break
  sleep 0.1
done
"$ctl" status

echo
echo "The simulated machine runs in $ZEL_MACHINE_DIR; try: $ctl fans"
echo "The helper and the application are not built yet. Ctrl-C stops the machine."
wait
