#!/usr/bin/env bash
# Installs what is missing, builds the launcher, lays out a demo install in
# ./demo, starts the stand-in services on loopback and opens the launcher in
# it, pointed at them. Without a display it runs the launcher under Xvfb
# instead: the walk-through of every flow (scripts/walkthrough.py), which
# drives the real window with real input and saves a screenshot at each step.
# Usage: scripts/demo.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
demo=$root/demo

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_TRUST_DEMO_KEY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target VelorinLauncher velorin-standin screen-grab

if [[ -z "${DISPLAY:-}" ]]; then
  shots=$demo-screenshots
  echo "no display: walking through every flow under Xvfb instead"
  "$root/tests/controller/with-keyring.sh" python3 "$root/scripts/walkthrough.py" --build "$build" --shots "$shots"
  echo "screenshots of the walk-through: $shots"
  exit 0
fi

python3 "$root/tools/make_demo_install.py" --root "$demo" \
  --standin "$build/tools/standin/velorin-standin" --launcher "$build/app/VelorinLauncher" >/dev/null
echo "demo install: $demo (launches are recorded in $demo/launch.log)"

# The stand-in services print the environment that points the launcher at
# them, then "# ready".
# The update service's verification data is made from the demo install's files.
coproc SERVICES { exec python3 "$root/tools/services/velorin_services.py" --state "$demo/services" --install-root "$demo"; }
services_pid=$SERVICES_PID
trap 'kill "$services_pid" 2>/dev/null; wait "$services_pid" 2>/dev/null || true' EXIT
while read -r line <&"${SERVICES[0]}"; do
  [[ $line == "# ready" ]] && break
  eval "$line"
done
[[ -n "${VELORIN_ACCOUNT_URL:-}" ]] || { echo "the stand-in services did not start" >&2; exit 1; }
echo "stand-in services: account service at $VELORIN_ACCOUNT_URL, update service at $VELORIN_UPDATE_URL,"
echo "  web service (news, mod packages) at $VELORIN_WEB_URL, account web site at $VELORIN_ACCOUNT_SITE_URL,"
echo "  requests logged in $demo/services/requests.log"
echo "demo account: demo@velorin.test, password demo (the Update tab offers build 1600;"
echo "  mod links in the news strip download into $demo/Data/Packages)"

cd "$demo/Launcher"
status=0
./VelorinLauncher || status=$?
# A launcher that handed an update to the installer has quit; the installer
# (started before the launcher quit) starts it again on its own, and that one
# still needs the services: they stop once neither the installer nor a
# launcher of the demo runs any more.
installer="$demo/Data/Updates/PatchHost.exe"
if pgrep -f "$installer" >/dev/null; then
  echo "the launcher quit to install an update; the installer starts it again (see $demo/launch.log)"
fi
while pgrep -f "$installer" >/dev/null || pgrep -f "$demo/Launcher/VelorinLauncher" >/dev/null; do
  sleep 1
done
echo "the demo has ended; stopping the stand-in services"
exit "$status"
