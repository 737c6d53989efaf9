#!/usr/bin/env bash
# Installs what is missing, checks the source layout, builds everything with
# its tests and runs them.
# Usage: scripts/test.sh [build-dir]
# VELORIN_WARNINGS_AS_ERRORS=ON turns compiler warnings into errors (CI does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_BUILD_TESTS=ON -DVELORIN_TRUST_DEMO_KEY=ON \
  -DVELORIN_WARNINGS_AS_ERRORS="${VELORIN_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
# widget tests pick the offscreen platform themselves; the screenshot test
# needs a real X server, which xvfb-run provides
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 -j"$(nproc)"
