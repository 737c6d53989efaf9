#!/usr/bin/env bash
# Builds the HTTP benchmark (Release) and runs it:
#   bench/http/run.sh [login rounds] [download rounds] [download MiB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-http-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_BENCH=ON \
  -DVELORIN_BUILD_GUI=OFF -DVELORIN_BUILD_TESTS=OFF > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
nice -n 10 cmake --build "$build" --target net_http_bench -j2
"$build/bench/http/net_http_bench" "${1:-21}" "${2:-3}" "${3:-256}"
