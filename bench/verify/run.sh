#!/usr/bin/env bash
# The integrity check over about 1 GiB, in two layouts: (a) one file of
# 1 GiB, (b) 5,000 files of mixed sizes totalling 1 GiB. In each run the
# launcher's own path (stand-in update service, controller, worker thread,
# signals through the event loop), with the main window shown offscreen and
# wired to that controller (log and bars on the update tab), is timed beside
# `openssl dgst -sha256` (one process for the whole list) and `sha256sum`
# over the same files, all from the page cache. Prints medians, throughput
# ratios, the query's time, the GUI thread's longest stall per run (median
# and worst) and the time the window's log takes for 5,000 lines.
#
#   bench/verify/run.sh [build-dir] [runs]
#   (without a build dir, or with "", it builds its own, in Release)
#
# VELORIN_BENCH_HEADLESS=1 adds the same runs without the window (the
# controller alone), for the window's share of the time. The files go to a
# folder under ${TMPDIR:-/tmp}, removed at the end. On a machine shared with
# other builds, hold their lock for the whole run, e.g.
#   flock /tmp/velorin-build.lock bench/verify/run.sh build-bench 3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -n "${1:-}" ]]; then
  build=$(cd "$1" && pwd)
else
  build=$root/build-verify-bench
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_BENCH=ON \
    -DVELORIN_BUILD_TESTS=OFF >/dev/null
  nice -n 5 cmake --build "$build" --target verify_bench -j2
fi
runs=${2:-5}
bench=$build/bench/verify/verify_bench
[[ -x $bench ]] || { echo "missing $bench (build verify_bench)" >&2; exit 1; }

tmp=${TMPDIR:-/tmp}
need_kib=$((2300 * 1024))
free_kib=$(df --output=avail -k "$tmp" | tail -1)
if ((free_kib < need_kib)); then
  echo "$tmp has $((free_kib / 1024)) MiB free; the files need about $((need_kib / 1024)) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$tmp/velorin-verify-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import math, os, random, sys

work = sys.argv[1]
GIB = 1 << 30

def write_random(path, size, rng):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            chunk = min(size, 16 << 20)
            f.write(rng.randbytes(chunk))
            size -= chunk

rng = random.Random(11)
for layout in ("one", "tree"):
    os.makedirs(os.path.join(work, layout, "Launcher"))
write_random(os.path.join(work, "one", "Data", "Large.pak"), GIB, rng)
# log-normal sizes (from a few bytes to some MiB), scaled to 1 GiB in all
sizes = [math.exp(rng.gauss(0, 1.5)) for _ in range(5000)]
scale = GIB / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]
sizes[-1] += GIB - sum(sizes)
for i, size in enumerate(sizes):
    write_random(os.path.join(work, "tree", "Data", f"d{i % 50:02d}", f"f{i:05d}.dat"), size, rng)
print(f"files: one of {GIB >> 20} MiB; {len(sizes)} from {min(sizes)} B to {max(sizes) >> 10} KiB, "
      f"median {sorted(sizes)[len(sizes) // 2] >> 10} KiB", file=sys.stderr)
PY

mkdir -m 700 "$work/home" "$work/runtime"
modes=(window)
[[ ${VELORIN_BENCH_HEADLESS:-} == 1 ]] && modes=(headless window)
for layout in one tree; do
  for mode in "${modes[@]}"; do
    flag=()
    [[ $mode == window ]] && flag=(--window)
    HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen \
      "$bench" --root "$work/$layout" --runs "$runs" "${flag[@]}" >"$work/$layout-$mode.jsonl" \
      2>"$work/$layout-$mode.log" || { cat "$work/$layout-$mode.log" >&2; exit 1; }
  done
done

python3 - "$work" "$runs" "${modes[@]}" <<'PY'
import json, statistics, sys

work, runs, modes = sys.argv[1], sys.argv[2], sys.argv[3:]
titles = {"one": "(a) one file of 1 GiB", "tree": "(b) 5,000 files, 1 GiB in all"}
print(f"runs: {runs} per tool and mode (medians; all files in the page cache)")
for layout, title in titles.items():
    rows = {}
    extra = {}
    for mode in modes:
        for line in open(f"{work}/{layout}-{mode}.jsonl"):
            r = json.loads(line)
            tool = r["tool"]
            if tool.startswith("launcher"):
                extra.setdefault(tool, []).append(r)
            elif tool.startswith("log"):
                extra.setdefault(tool, []).append(r)
            if "seconds" in r:
                rows.setdefault(tool, []).append(r["seconds"])
    print(f"\n{title}")
    print(f"  {'':22}{'seconds':>9}{'MB/s':>9}{'vs openssl':>12}{'vs sha256sum':>14}")
    med = {tool: statistics.median(times) for tool, times in rows.items()}
    size = next(iter(extra.values()))[0]["bytes"]
    launchers = [f"launcher-{mode}" for mode in modes]
    for tool in ["openssl", "sha256sum"] + launchers:
        t = med[tool]
        print(f"  {tool:22}{t:9.3f}{size / t / 1e6:9.0f}{med['openssl'] / t:12.2f}{med['sha256sum'] / t:14.2f}")
    for tool in launchers:
        rs = extra[tool]
        stalls = [r['longest_stall_ms'] for r in rs]
        print(f"  {tool}: query {statistics.median(r['query_seconds'] for r in rs) * 1000:.1f} ms, "
              f"longest GUI stall median {statistics.median(stalls):.1f} ms, worst {max(stalls):.1f} ms "
              f"(runs: {' '.join(f'{ms:.1f}' for ms in stalls)}), {rs[0]['log_lines']} log lines")
    for r in extra.get("log-5000-lines", []):
        print(f"  log, 5,000 lines: {r['append_ms']:.1f} ms to append, {r['append_and_paint_ms']:.1f} ms with the paint")
PY
