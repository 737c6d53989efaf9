#!/usr/bin/env bash
# The update's package download through the launcher's controller beside curl,
# from one loopback nginx over TLS: one large package and many small ones,
# throughput of both and their ratio, and the GUI thread's longest stall
# during the launcher's downloads. Builds nothing:
#
#   bench/update/run.sh [build-dir] [runs]
#
# The build dir needs the update_download_bench target of a Release build
# with -DVELORIN_BUILD_BENCH=ON (default: build-bench beside this checkout).
# The served files, the downloads and the certificates go under $TMPDIR (or
# /tmp) and are removed at the end. On a machine shared with other builds,
# hold their lock for the whole run, e.g.
#   flock /tmp/velorin-build.lock bench/update/run.sh build-bench 5
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-5}
bench=$build/bench/update/update_download_bench
[[ -x $bench ]] || {
  echo "missing $bench: configure with -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_BENCH=ON" \
    "and build the update_download_bench target" >&2
  exit 1
}
for tool in nginx curl openssl; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
  echo "note: $build is not a Release build; the figures are not comparable" >&2

# the served files once, the launcher's and curl's copies, with room to spare
tmp=${TMPDIR:-/tmp}
need_kib=$((1536 * 1024))
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if ((free_kib < need_kib)); then
  echo "$tmp has $((free_kib / 1024)) MiB free; the run needs $((need_kib / 1024)) MiB" >&2
  exit 1
fi

QT_QPA_PLATFORM=offscreen exec "$bench" "$runs"
