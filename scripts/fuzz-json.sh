#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang (ASan + UBSan) in build-fuzz-json and runs
# it for a bounded time. Usage: scripts/fuzz-json.sh [seconds]   (default 600)
# Crashing inputs land in build-fuzz-json/json-crashes/; add them to tests/data/json/.
set -euo pipefail
seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz-json"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELORIN_BUILD_GUI="${VELORIN_BUILD_GUI:-OFF}" -DVELORIN_BUILD_FUZZ=ON -DVELORIN_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all >/dev/null
nice -n 5 cmake --build "$build" --target json_reader_fuzz -j2

corpus="$build/json-corpus"
crashes="$build/json-crashes"
mkdir -p "$corpus" "$crashes"
cp -n "$root"/tests/json/fuzz/seeds/* "$corpus"/
if compgen -G "$root/tests/data/json/*" >/dev/null; then
  cp -n "$root"/tests/data/json/* "$corpus"/
fi

"$build/tests/json/fuzz/json_reader_fuzz" "$corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/json/fuzz/json.dict" -artifact_prefix="$crashes/" -print_final_stats=1
