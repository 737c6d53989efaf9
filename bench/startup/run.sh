#!/usr/bin/env bash
# Start-up of the launcher beside a bare window (QMainWindow + QTabWidget +
# QWebView), offscreen: time from process start to the first paint of the
# main window, and peak memory (max RSS). Runs each program N times,
# interleaved, and prints medians and ratios.
#
#   bench/startup/run.sh [build-dir] [N]   (without a build dir it builds its own)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -n "${1:-}" ]]; then
  build=$(cd "$1" && pwd)
else
  build=$root/build-startup-bench
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_BUILD_BENCH=ON \
    -DVELORIN_BUILD_TESTS=OFF >/dev/null
  nice -n 5 cmake --build "$build" --target VelorinLauncher bare_window -j2
fi
runs=${2:-15}
launcher=$build/app/VelorinLauncher
bare=$build/bench/startup/bare_window
for program in "$launcher" "$bare"; do
  [[ -x "$program" ]] || { echo "missing $program (build VelorinLauncher and bare_window)" >&2; exit 1; }
done

exec python3 - "$launcher" "$bare" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

launcher, bare, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
tree = tempfile.mkdtemp(prefix="velorin-startup-")
for folder in ("Launcher", "Core", "runtime", "home"):
    os.makedirs(os.path.join(tree, folder))
with open(os.path.join(tree, "Core", "data.path"), "wb") as f:
    f.write(b".\\")

env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VELORIN_STARTUP_PROBE="exit",
           XDG_RUNTIME_DIR=os.path.join(tree, "runtime"), HOME=os.path.join(tree, "home"),
           VELORIN_WEB_URL="http://127.0.0.1:9/")

def once(program):
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child = subprocess.Popen([program], cwd=os.path.join(tree, "Launcher"), env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    painted = None
    for line in child.stderr:
        if line.startswith(b"velorin-probe: first-paint "):
            painted = int(line.split()[-1])
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if painted is None or child.returncode != 0:
        sys.exit(f"{program}: no first paint (exit {child.returncode})")
    return (painted - start) / 1e6, usage.ru_maxrss / 1024.0

results = {"launcher": [], "bare": []}
for _ in range(runs):
    results["launcher"].append(once(launcher))
    results["bare"].append(once(bare))

med = {k: (statistics.median(v[0] for v in r), statistics.median(v[1] for v in r))
       for k, r in results.items()}
print(f"runs per program: {runs} (offscreen, medians)")
print(f"{'':22}{'launcher':>12}{'bare':>12}{'ratio':>8}")
print(f"{'first paint (ms)':22}{med['launcher'][0]:12.1f}{med['bare'][0]:12.1f}"
      f"{med['launcher'][0] / med['bare'][0]:8.2f}")
print(f"{'peak memory (MiB)':22}{med['launcher'][1]:12.1f}{med['bare'][1]:12.1f}"
      f"{med['launcher'][1] / med['bare'][1]:8.2f}")
shutil.rmtree(tree, ignore_errors=True)
PY
