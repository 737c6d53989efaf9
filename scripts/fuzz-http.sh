#!/usr/bin/env bash
# Builds every net/http libFuzzer target with clang (ASan + UBSan) in build-fuzz-http and runs each
# one for a bounded time. Usage: scripts/fuzz-http.sh [seconds per target] [target...]
# (default 300 s; all *_fuzz targets when none is named). A target <name>_fuzz starts from
# tests/net/http/fuzz/seeds/<name>/ when that folder exists and uses tests/net/http/fuzz/<name>.dict
# when present. Crashing inputs land in build-fuzz-http/<name>_fuzz-crashes/; add each one as a test row.
set -euo pipefail
seconds=${1:-300}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz-http"
sources="$root/tests/net/http/fuzz"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$sources"/*_fuzz.cpp; do
    [ -e "$source" ] || continue
    name=$(basename "$source" .cpp)
    targets+=("$name")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no *_fuzz.cpp in $sources" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELORIN_BUILD_GUI="${VELORIN_BUILD_GUI:-OFF}" -DVELORIN_BUILD_FUZZ=ON -DVELORIN_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all >/dev/null
nice -n 5 cmake --build "$build" --target "${targets[@]}" -j2

failed=()
for name in "${targets[@]}"; do
  binary="$build/tests/net/http/fuzz/$name"
  if [ ! -x "$binary" ]; then
    echo "== $name: not built" >&2
    failed+=("$name")
    continue
  fi
  short=${name%_fuzz}
  corpus="$build/$name-corpus"
  crashes="$build/$name-crashes"
  mkdir -p "$corpus" "$crashes"
  if [ -d "$sources/seeds/$short" ] && compgen -G "$sources/seeds/$short/*" >/dev/null; then
    cp -n "$sources/seeds/$short"/* "$corpus"/
  fi
  options=(-max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="$crashes/" -print_final_stats=1)
  if [ -f "$sources/$short.dict" ]; then
    options+=(-dict="$sources/$short.dict")
  fi
  echo "== $name: ${seconds}s, crashes in $crashes"
  # One failing target must not keep the others from running.
  if ! "$binary" "$corpus" "${options[@]}"; then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "all targets ran ${seconds}s without a finding"
