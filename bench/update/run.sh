#!/usr/bin/env bash
# The update's package download through the launcher's controller, with its
# main window shown offscreen and wired to that controller, beside curl, from
# one loopback nginx over TLS. Cases:
#   - 1 x 256 MiB, and 500 x 64 KiB, straight from nginx (curl: one
#     connection, one file after another);
#   - the same 500 x 64 KiB through the delay relay (bench/relay), which
#     holds every chunk 10 ms each way, for the launcher and for curl, curl
#     with --parallel --parallel-max 4;
#   - with VELORIN_BENCH_MEMORY_MIB=1024: 1 x 1 GiB, with the process's
#     resident memory sampled every 10 ms from just before the download to
#     its end (idle window, peak, peak minus idle) beside curl's peak.
# For each case: the median throughput of both and their ratio, and the GUI
# thread's longest stall per run (median and worst). Builds nothing:
#
#   bench/update/run.sh [build-dir] [runs]
#   VELORIN_BENCH_MEMORY_MIB=1024 bench/update/run.sh [build-dir] [runs]
#
# The build dir needs the update_download_bench and delay_relay targets of a
# Release build with -DVELORIN_BUILD_BENCH=ON (default: build-bench beside
# this checkout). The served files, the downloads and the certificates go
# under $TMPDIR (or /tmp) and are removed at the end. On a machine shared
# with other builds, hold their lock for the whole run, e.g.
#   flock /tmp/velorin-build.lock bench/update/run.sh build-bench 5
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-5}
memory_mib=${VELORIN_BENCH_MEMORY_MIB:-0}
bench=$build/bench/update/update_download_bench
[[ -x $bench && -x $build/bench/relay/delay_relay ]] || {
  echo "missing $bench or the delay_relay beside it: configure with -DCMAKE_BUILD_TYPE=Release" \
    "-DVELORIN_BUILD_BENCH=ON and build the update_download_bench target" >&2
  exit 1
}
for tool in nginx curl openssl; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
  echo "note: $build is not a Release build; the figures are not comparable" >&2

# the served files once, the launcher's and curl's copies of one case at a
# time, with room to spare
tmp=${TMPDIR:-/tmp}
need_kib=$(((1536 + 3 * memory_mib) * 1024))
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if ((free_kib < need_kib)); then
  echo "$tmp has $((free_kib / 1024)) MiB free; the run needs $((need_kib / 1024)) MiB" >&2
  exit 1
fi

# the window's own files (settings, web storage) go to a home of the run's own
scratch=$(mktemp -d "$tmp/velorin-update-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen \
  "$bench" "$runs" 256 500 64 "$memory_mib"
