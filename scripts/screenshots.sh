#!/usr/bin/env bash
# Makes the README's screenshots from the real program: builds the launcher,
# runs the walk-through (scripts/walkthrough.py) under Xvfb and copies the
# pictures of the steps the README shows into docs/screenshots/.
# Usage: scripts/screenshots.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_TRUST_DEMO_KEY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target VelorinLauncher velorin-standin screen-grab

shots=$(mktemp -d "${TMPDIR:-/tmp}/velorin-shots-XXXXXX")
trap 'rm -rf "$shots"' EXIT
"$root/tests/controller/with-keyring.sh" python3 "$root/scripts/walkthrough.py" --build "$build" --shots "$shots"

mkdir -p "$root/docs/screenshots"
for step in login-dialog simulate profile update-download advanced verified repair-preview; do
  cp "$(ls "$shots"/[0-9][0-9]-"$step".png)" "$root/docs/screenshots/$step.png"
  echo "docs/screenshots/$step.png"
done
