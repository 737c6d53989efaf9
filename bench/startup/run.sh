#!/usr/bin/env bash
# Start-up of the launcher beside a bare window (QMainWindow + QTabWidget +
# QWebView), offscreen: time from process start to the first paint of the
# main window, and peak memory (max RSS). Runs each program N times,
# interleaved, and prints medians and ratios.
#
#   bench/startup/run.sh [build-dir] [N] [--remembered]
#   (without a build dir, or with "", it builds its own)
#
# VELORIN_BENCH_PLATFORM=xcb runs both on an X server instead (the one in
# DISPLAY, e.g. under xvfb-run), where the first paint follows the window's
# mapping and exposure.
#
# --remembered adds a third column: the launcher with a remembered account,
# whose password is in a real keyring (gnome-keyring on a session bus of the
# run's own) and whose start-up login goes to the stand-in account service
# answering 3 s late. The launcher column then runs against the same service
# and CA file, without an account.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -n "${1:-}" ]]; then
  build=$(cd "$1" && pwd)
else
  build=$root/build-startup-bench
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_BUILD_BENCH=ON \
    -DVELORIN_BUILD_TESTS=OFF >/dev/null
  nice -n 5 cmake --build "$build" --target VelorinLauncher bare_window remember_account -j2
fi
runs=${2:-15}
remembered=${3:-}
if [[ $remembered == --remembered && -z "${VELORIN_BENCH_BUS:-}" ]]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/home" "$scratch/runtime"
  HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime VELORIN_BENCH_BUS=1 dbus-run-session -- sh -c '
    echo -n bench | gnome-keyring-daemon --daemonize --login >/dev/null
    gnome-keyring-daemon --start --components=secrets >/dev/null
    exec "$@"' sh "$0" "$build" "$runs" --remembered
  exit
fi
launcher=$build/app/VelorinLauncher
bare=$build/bench/startup/bare_window
for program in "$launcher" "$bare"; do
  [[ -x "$program" ]] || { echo "missing $program (build VelorinLauncher and bare_window)" >&2; exit 1; }
done

platform=${VELORIN_BENCH_PLATFORM:-offscreen}
exec python3 - "$launcher" "$bare" "$runs" "$root" "$build/bench/startup/remember_account" "$remembered" \
  "$platform" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

launcher, bare, runs, root, remember_account = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
remembered = sys.argv[6] == "--remembered"
platform = sys.argv[7]

def install_tree():
    tree = tempfile.mkdtemp(prefix="velorin-startup-")
    for folder in ("Launcher", "Core", "runtime", "home"):
        os.makedirs(os.path.join(tree, folder))
    with open(os.path.join(tree, "Core", "data.path"), "wb") as f:
        f.write(b".\\")
    return tree

tree = install_tree()
env = dict(os.environ, QT_QPA_PLATFORM=platform, VELORIN_STARTUP_PROBE="exit",
           XDG_RUNTIME_DIR=os.path.join(tree, "runtime"), HOME=os.path.join(tree, "home"),
           VELORIN_WEB_URL="http://127.0.0.1:9/")
envs = {"launcher": (env, tree), "bare": (env, tree)}

services = None
if remembered:
    # the bus and its keyring belong to this run (see run.sh)
    services = subprocess.Popen(["python3", os.path.join(root, "tools/services/velorin_services.py"),
                                 "--slow", "3"], stdout=subprocess.PIPE, text=True)
    service_env = {}
    for line in services.stdout:
        if line.strip() == "# ready":
            break
        name, _, value = line.strip().removeprefix("export ").partition("=")
        service_env[name] = value.strip("'")
    remembered_tree = install_tree()
    subprocess.run([remember_account, os.path.join(remembered_tree, "UserData"), "demo@velorin.test", "demo"],
                   check=True)
    remembered_env = dict(env, **service_env)
    remembered_env.pop("HOME")  # the keyring lives in the run's own home
    remembered_env.pop("XDG_RUNTIME_DIR")
    envs["remembered"] = (remembered_env, remembered_tree)
    # the launcher column then differs from it by the account alone
    envs["launcher"] = (dict(env, **service_env), tree)

def once(name, program):
    run_env, run_tree = envs[name]
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child = subprocess.Popen([program], cwd=os.path.join(run_tree, "Launcher"), env=run_env,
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

programs = {"launcher": launcher, "bare": bare}
if remembered:
    programs["remembered"] = launcher
results = {name: [] for name in programs}
for _ in range(runs):
    for name, program in programs.items():
        results[name].append(once(name, program))

med = {k: (statistics.median(v[0] for v in r), statistics.median(v[1] for v in r))
       for k, r in results.items()}
print(f"runs per program: {runs} ({platform}, medians)")
columns = list(programs)
print(f"{'':22}" + "".join(f"{c:>12}" for c in columns) + f"{'ratio':>8}")
for row, index in (("first paint (ms)", 0), ("peak memory (MiB)", 1)):
    print(f"{row:22}" + "".join(f"{med[c][index]:12.1f}" for c in columns) +
          f"{med['launcher'][index] / med['bare'][index]:8.2f}")
if remembered:
    print("remembered: a remembered account whose start-up login waits 3 s for the account service")
    services.terminate()
    services.wait()
for _, run_tree in envs.values():
    shutil.rmtree(run_tree, ignore_errors=True)
PY
