#!/usr/bin/env bash
# Installs what is missing, builds the launcher, lays out a demo install in
# ./demo and opens the launcher in it. Without a display it runs the launcher
# under Xvfb instead and saves a screenshot of each tab.
# Usage: scripts/demo.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
demo=$root/demo

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target VelorinLauncher velorin-standin launcher-screenshots

python3 "$root/tools/make_demo_install.py" --root "$demo" \
  --standin "$build/tools/standin/velorin-standin" --launcher "$build/app/VelorinLauncher" >/dev/null
echo "demo install: $demo (launches are recorded in $demo/launch.log)"

cd "$demo/Launcher"
if [[ -n "${DISPLAY:-}" ]]; then
  exec ./VelorinLauncher
fi
mkdir -p "$demo/screenshots"
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tools/screenshots/launcher-screenshots" "$demo/screenshots"
