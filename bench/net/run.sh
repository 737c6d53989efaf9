#!/usr/bin/env bash
# Builds the transport benchmark (Release) and runs it:
#   bench/net/run.sh [MiB] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-net-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_BENCH=ON \
  -DVELORIN_BUILD_GUI=OFF -DVELORIN_BUILD_TESTS=OFF > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
nice -n 5 cmake --build "$build" --target net_transport_bench -j2
"$build/bench/net/net_transport_bench" "${1:-256}" "${2:-3}"
