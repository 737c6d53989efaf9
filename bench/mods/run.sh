#!/usr/bin/env bash
# The mod package download through the launcher's controller, with its main
# window shown offscreen and wired to that controller, beside curl, from one
# loopback nginx over TLS: one package (256 MiB by default), the median time
# and throughput of both and their ratio, and the GUI thread's longest stall
# per round (median and worst over the rounds).
#
#   bench/mods/run.sh [build-dir] [rounds] [package MiB]
#
# The build dir needs the mod_download_bench target of a Release build with
# -DVELORIN_BUILD_BENCH=ON; without one (or with "") it builds its own in
# build-mods-bench beside this checkout. On a machine shared with other
# builds, hold their lock for the whole run, e.g.
#   flock /tmp/velorin-build.lock bench/mods/run.sh build-bench 3
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -n "${1:-}" && -d "$1" ]]; then
  build=$(cd "$1" && pwd)
  shift
else
  [[ $# -gt 0 && -z "$1" ]] && shift
  build="$root/build-mods-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_BENCH=ON \
    -DVELORIN_BUILD_TESTS=OFF > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
  nice -n 10 cmake --build "$build" --target mod_download_bench -j2
fi
bench=$build/bench/mods/mod_download_bench
[[ -x $bench ]] || { echo "missing $bench (build mod_download_bench)" >&2; exit 1; }

# the window's own files (settings, web storage) go to a home of the run's own
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velorin-mods-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen \
  "$bench" "${1:-5}" "${2:-256}"
