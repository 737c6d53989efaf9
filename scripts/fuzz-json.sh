#!/usr/bin/env bash
# Builds the JSON readers' libFuzzer targets (the lenient reader and the strict one) with clang
# (ASan + UBSan) in build-fuzz-json and runs each for a bounded time.
# Usage: scripts/fuzz-json.sh [seconds per target]   (default 600)
# Crashing inputs land in build-fuzz-json/<target>-crashes/; add them to tests/data/json/.
set -euo pipefail
seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz-json"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELORIN_BUILD_GUI="${VELORIN_BUILD_GUI:-OFF}" -DVELORIN_BUILD_FUZZ=ON -DVELORIN_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all >/dev/null
targets=(json_reader_fuzz json_strict_fuzz)
nice -n 5 cmake --build "$build" --target "${targets[@]}" -j2

failed=()
for name in "${targets[@]}"; do
  corpus="$build/$name-corpus"
  crashes="$build/$name-crashes"
  mkdir -p "$corpus" "$crashes"
  cp -n "$root"/tests/json/fuzz/seeds/* "$corpus"/
  if compgen -G "$root/tests/data/json/*" >/dev/null; then
    cp -n "$root"/tests/data/json/* "$corpus"/
  fi
  echo "== $name: ${seconds}s, crashes in $crashes"
  # one failing target must not keep the other from running
  if ! "$build/tests/json/fuzz/$name" "$corpus" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/tests/json/fuzz/json.dict" -artifact_prefix="$crashes/" -print_final_stats=1; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
