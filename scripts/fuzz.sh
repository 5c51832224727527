#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree and runs each for
# a bounded time (FUZZ_SECONDS, default 20) from its seed corpus. Any crash,
# hang or runaway allocation fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
seconds=${FUZZ_SECONDS:-20}
# Line tables name a crash's lines; a unity build reads the shared headers
# once per batch of files.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON -DZEL_BUILD_FUZZERS=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
# grep reads the whole list: quitting at the first match would cut the
# listing short with SIGPIPE, and pipefail would take that for "no fuzzers".
if ! cmake --build "$build" --target help | grep '^fuzzers:' >/dev/null; then
  echo "No fuzz targets."
  exit 0
fi
cmake --build "$build" -j "$(nproc)" --target fuzzers

shopt -s nullglob
fuzzers=()
for f in "$build"/fuzzers/*; do
  [ -f "$f" ] && [ -x "$f" ] && fuzzers+=("$f")
done

# One target per core at a time: each runs single-threaded for its bounded
# time, and its lines are printed together once it has ended.
logs="$build/logs"
mkdir -p "$logs"
fuzz_one() {
  local f=$1 name corpus seeds=()
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  # Every input a reader takes expands to at most 16 MB, a few copies of
  # which fit well within 512 MB; a shared object copied at each reference
  # (as the seed shared-large-object.bplist is built) goes far past it.
  # Reading any input takes time linear in it: one that takes 2 s is a
  # shape read the slow way (the shape-* seeds start from each known one).
  "$f" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=512 -malloc_limit_mb=256 \
    -print_final_stats=1 "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1
}
status=0
running=()
finish_first() {
  wait "${running[0]}" || status=1
  running=("${running[@]:1}")
}
for f in "${fuzzers[@]}"; do
  fuzz_one "$f" &
  running+=($!)
  if [ "${#running[@]}" -ge "$(nproc)" ]; then finish_first; fi
done
while [ "${#running[@]}" -gt 0 ]; do finish_first; done
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  echo "== $name (${seconds}s)"
  tail -n 12 "$logs/$name.log"
done
exit "$status"
