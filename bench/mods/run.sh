#!/usr/bin/env bash
# Builds the mod download benchmark (Release) and runs it:
#   bench/mods/run.sh [rounds] [package MiB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-mods-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_BENCH=ON \
  -DVELORIN_BUILD_TESTS=OFF > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
nice -n 10 cmake --build "$build" --target mod_download_bench -j2
QT_QPA_PLATFORM=offscreen "$build/bench/mods/mod_download_bench" "${1:-5}" "${2:-256}"
