#!/usr/bin/env bash
# Builds the JSON reader benchmark in Release (build-json-bench) and prints MB/s per parser and
# document, with our speed as a ratio of each other parser's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${BUILD_DIR:-$root/build-json-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVELORIN_BUILD_GUI="${VELORIN_BUILD_GUI:-OFF}" -DVELORIN_BUILD_BENCH=ON >/dev/null
nice -n 5 cmake --build "$build" --target json_bench -j2
out="$build/json_bench.json"
"$build/bench/json/json_bench" --benchmark_repetitions="${REPETITIONS:-3}" \
  --benchmark_report_aggregates_only=true --benchmark_format=json "$@" >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
speed = {}
for r in runs:
    if r.get("aggregate_name", "median") != "median":
        continue
    name, doc = r["run_name"].split("/")
    speed[(name, int(doc))] = r["bytes_per_second"] / 1e6
docs = {0: "verification document", 1: "array of small objects"}
for doc, title in docs.items():
    print(f"{title}:")
    for name in ("Ours", "OursStringStream", "Nlohmann", "RapidJSON"):
        if (name, doc) in speed:
            print(f"  {name:<17} {speed[(name, doc)]:8.1f} MB/s")
    ours = speed[("Ours", doc)]
    print(f"  ours / nlohmann  {ours / speed[('Nlohmann', doc)]:8.2f}")
    print(f"  ours / rapidjson {ours / speed[('RapidJSON', doc)]:8.2f}")
PY
