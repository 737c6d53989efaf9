#!/usr/bin/env bash
# The repair benchmark (see RepairBench.cpp), with the window offscreen:
#   bench/repair/run.sh [build-dir] [files] [MiB]
# The build dir needs the repair_bench target of a Release build with
# -DVELORIN_BUILD_BENCH=ON (default: build-bench beside this checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
bench=$build/bench/repair/repair_bench
[[ -x $bench ]] || { echo "missing $bench: build the repair_bench target" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velorin-repair-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen "$bench" "${2:-64}" "${3:-16}"
