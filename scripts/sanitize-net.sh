#!/usr/bin/env bash
# Builds the networking tests with ThreadSanitizer, then with Address- and
# UndefinedBehaviorSanitizer, each in its own build dir, and runs them.
# Exits non-zero when a build fails, a test fails or a sanitizer reports.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(net_thread_tests net_transport_tests net_http_tests)
status=0

run_suite() { # name sanitizers
  local name=$1 sanitize=$2 build="$root/build-net-$1"
  echo "== $name ($sanitize)"
  if ! cmake -S "$root" -B "$build" -G Ninja -DVELORIN_BUILD_GUI=OFF -DVELORIN_SANITIZE="$sanitize" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build.configure.log" 2>&1; then
    cat "$build.configure.log"; return 1
  fi
  nice -n 5 cmake --build "$build" --target "${targets[@]}" -j2 || return 1
  local logdir="$build/sanitizer-logs"
  rm -rf "$logdir" && mkdir -p "$logdir"
  # reports go to files as well, so a report from a thread that did not fail a test still counts
  local failed=0
  for t in tests/net/thread/net_thread_tests tests/net/transport/net_transport_tests tests/net/http/net_http_tests; do
    [[ -x "$build/$t" ]] || continue
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$logdir/tsan" \
    ASAN_OPTIONS="detect_leaks=1 log_path=$logdir/asan" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 log_path=$logdir/ubsan" \
      timeout 1200 "$build/$t" --gtest_brief=1 || failed=1
  done
  if compgen -G "$logdir/*" > /dev/null; then
    echo "sanitizer reports:"; cat "$logdir"/*; return 1
  fi
  return $failed
}

run_suite tsan thread || status=1
run_suite asan address,undefined || status=1
[[ $status -eq 0 ]] && echo "sanitizers: clean" || echo "sanitizers: FAILED"
exit $status
