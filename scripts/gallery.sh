#!/usr/bin/env bash
# Renders every view state into one folder of PNGs, in light and dark, at
# the default and a large text size and with increased contrast:
#   scripts/gallery.sh [folder] [filter]
# The folder defaults to build/gallery/png; a filter keeps the states whose
# name contains it (for example "buttons" or "overview-summary").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/gallery
out=${1:-$build/png}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zel-gallery
rm -rf "$out"
QT_QPA_PLATFORM=offscreen "$build/gallery/zel-gallery" "$out" "${2:-}"
