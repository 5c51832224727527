#!/usr/bin/env bash
# Installs what is missing, builds everything with clang's AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The application's layers, from the sources alone: fails before the build.
scripts/check-layers.sh

build=build/test
jobs=$(nproc)
# The tests spend part of their time waiting on their peers (the helper, the
# machine, displays, brokers): half again as many at once as there are cores
# keeps the cores busy (on two cores the sanitized tests went from 149 % to
# 173 % of the two and took a quarter less time; twice as many gained little).
test_jobs=$(((jobs * 3 + 1) / 2))
# clang builds this sanitized tree in a little over half of GCC's time (the
# test programs are most of it); GCC still builds every line of the product
# in the run and benchmark trees. A tree configured with the other compiler
# is made again: CMake keeps the compiler a tree was first configured with.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# Line tables are enough for the sanitizers' stack traces and cost far less
# to compile and link than full debug information (the test files' own are
# left out: GoogleTest names a failed check's line itself). Everything here
# is a unity build: an area's files are compiled a few at a time as one, so
# the Qt, GoogleTest and JSON headers they share are read and instantiated
# once per batch, not once per file (on two cores this tree's build went
# from 725 s to 530 s); the standard library's, GoogleTest's and JSON's
# headers the test programs share are compiled once for all of them. A
# product file that lacks an include fails in the GCC tree below, which
# compiles the product without Qt each file alone, as a user's build does.
# The benchmarks, off in a build of one's own, are built here (never run) so
# that they keep building. Warnings are errors in the test command's trees
# only.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DZEL_SANITIZE=ON \
  -DCMAKE_UNITY_BUILD=ON -DZEL_UNITY_TESTS=ON -DZEL_PRECOMPILE_TESTS=ON -DZEL_TEST_LINE_TABLES=OFF \
  -DZEL_BUILD_BENCHMARKS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one tree's tests; on failure, a CI log is often read from its end: the
# first lines of each failed test's own output (its assertions, then the logs
# its fixture prints on the way out, such as the helper's) are repeated there,
# after the summary.
run_tests() {
  local tree=$1 status=0
  shift
  ctest --test-dir "$tree" --output-on-failure -j "$test_jobs" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    awk '
      function flush() { if (failed) { printf "%s", section; if (lines > 120) print "[... " lines - 120 " more lines]" } }
      /^[0-9]+\/[0-9]+ Testing: / { flush(); section = ""; lines = 0; failed = 0 }
      { if (++lines <= 120) section = section $0 "\n" }
      /^Test Failed/ { failed = 1 }
      END { flush() }
    ' "$tree/Testing/Temporary/LastTest.log" | tail -n 400
    echo "Tests failed: the start of each failed test's output is above; all of it is in $tree/Testing/Temporary/LastTest.log"
    exit "$status"
  fi
}
run_tests "$build" "$@"

# What ships is built by GCC with optimisation, and each compiler's
# optimiser has had coroutine faults of its own: the code without Qt (the
# helper, which must hand the fans back, above all, and the application's
# core, where most coroutines live) is built as the run command builds it,
# hardened as it ships (its test checks the privileged programs), and its
# tests run again there. Unsanitized: the clang tree above sanitizes every
# line, and this one keeps CI inside its time. The product's files are
# compiled each alone, as a user's build compiles them, so one that lacks an
# include fails here; the test programs and their support in unity batches
# and without optimisation: they were two thirds of this tree's compile, and
# the optimiser's faults that matter are the product's. Their shared headers
# are compiled once here too (their objects in a tenth less time on two
# cores); the product's files never read them.
gcc_build=build/test-gcc
gcc_modules="Platform;SMCKit;MachineSim;HelperShared;HelperCore;ZelHelper;RemoteControl;HIDThermal;ZelCore;ZelApp;tools"
if [ -f "$gcc_build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*g++$' "$gcc_build/CMakeCache.txt"; then
  rm -rf "$gcc_build"
fi
cmake -S . -B "$gcc_build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DZEL_SANITIZE=OFF -DCMAKE_UNITY_BUILD=OFF -DZEL_UNITY_TESTS=ON \
  -DZEL_PRECOMPILE_TESTS=ON -DZEL_TEST_LINE_TABLES=OFF \
  -DZEL_BUILD_BENCHMARKS=OFF -DZEL_OPTIMIZE_TESTS=OFF "-DZEL_MODULES=$gcc_modules" -DZEL_APP_LAYERS=Core \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$gcc_build" -j "$jobs"
run_tests "$gcc_build" "$@"

# Bad input: every fuzz target runs for a bounded time in its own clang tree.
scripts/fuzz.sh
