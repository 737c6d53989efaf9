#!/usr/bin/env bash
# The download limit: 4 downloads at once from one loopback nginx over TLS
# through the transfer engine, limited to 20 MB/s for 30 s, beside aria2c
# --max-overall-download-limit=20M in the same run: the mean rate and the
# highest 1 s window of each against its limit. Then the engine's 1 x 256 MiB
# download with no limit beside the same with a limit too high to bind.
#
#   bench/limit/run.sh [build-dir] [seconds] [limit MB/s] [transfers] [large MiB] [large runs]
#
# The build dir needs the limit_bench target of a build with
# -DVELORIN_BUILD_BENCH=ON (default: build-bench beside this checkout); a
# Release build gives the figures to compare. The served files and the
# downloads go under $TMPDIR (or /tmp) and are removed at the end. On a
# machine shared with other builds, hold their lock for the whole run, e.g.
#   flock /tmp/velorin-build.lock bench/limit/run.sh build-bench
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
bench=$build/bench/limit/limit_bench
[[ -x $bench ]] || {
  echo "missing $bench: configure with -DVELORIN_BUILD_BENCH=ON and build the limit_bench target" >&2
  exit 1
}
for tool in nginx aria2c openssl; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
  echo "note: $build is not a Release build; the unlimited figures are not comparable" >&2

shift || true
"$bench" "${1:-30}" "${2:-20}" "${3:-4}" "${4:-256}" "${5:-3}"
