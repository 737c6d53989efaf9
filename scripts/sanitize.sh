#!/usr/bin/env bash
# Builds the whole program with its tests under ThreadSanitizer, then under
# Address- and UndefinedBehaviorSanitizer, each in its own build dir, and runs
# every test as ctest runs it: widget tests offscreen, the stand-in services
# and the X server started by the tests that need them.
#
# Usage: scripts/sanitize.sh [--build-only | --run-only] [tsan | asan] [-- ctest arguments]
#   --build-only / --run-only   only build, or only run what was built
#   tsan / asan                 one sanitizer instead of both
#   -- ...                      passed on to ctest, e.g. -- -R net_
# SANITIZE_JOBS sets the build's parallel jobs (default: all cores).
#
# Prints per sanitizer the tests run and passed and the reports found. Exits
# non-zero when a build fails, a test fails or a sanitizer reports, also from
# a child process or from a thread that did not fail its test.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=1 run=1
suites=()
ctest_args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-only) run=0 ;;
    --run-only) build=0 ;;
    tsan | asan) suites+=("$1") ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[[ ${#suites[@]} -gt 0 ]] || suites=(tsan asan)

declare -A sanitizers=([tsan]=thread [asan]=address,undefined)
declare -A summaries=()
status=0

build_suite() { # name
  local name=$1 dir="$root/build-san-$1"
  local launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # -O1 and line tables only: a report still names file and line, and the
  # build takes far less time than a full debug build
  if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
      "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DVELORIN_SANITIZE="${sanitizers[$name]}" -DVELORIN_TRUST_DEMO_KEY=ON \
      "${launcher[@]}" > "$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; return 1
  fi
  cmake --build "$dir" -j"${SANITIZE_JOBS:-$(nproc)}"
}

# Counts the reports by kind; prints "<total> (<kinds>)". Address- and
# ThreadSanitizer reports are read from their logs. Undefined behaviour is read
# from the summaries every program's report hook writes (GCC's combined runtime
# writes it to standard error, whatever log_path says). The total is never
# below the number of summaries, so a report whose log went astray still counts.
count_reports() { # logdir name
  local logdir=$1 name=$2
  count() { cat "$logdir"/tsan.* "$logdir"/asan.* "$logdir"/ubsan.* 2> /dev/null | grep -cE "$1"; }
  local summaries
  summaries=$(grep -c 'SUMMARY: ' "$logdir/summaries" 2> /dev/null)
  summaries=${summaries:-0}
  local total kinds
  if [[ $name == tsan ]]; then
    local races other
    races=$(count '^WARNING: ThreadSanitizer: data race')
    other=$(count '^(WARNING|ERROR): ThreadSanitizer: ') && other=$((other - races))
    total=$((races + other)) kinds="data races $races, other $other"
  else
    local memory leaks ub
    memory=$(count '^==[0-9]+==ERROR: AddressSanitizer')
    leaks=$(count '^(Direct|Indirect) leak of')
    ub=$(grep -c 'SUMMARY: UndefinedBehaviorSanitizer' "$logdir/summaries" 2> /dev/null)
    ub=${ub:-0}
    total=$((memory + leaks + ub)) kinds="memory errors $memory, leaks $leaks, undefined behaviour $ub"
  fi
  [[ $summaries -gt $total ]] && total=$summaries
  echo "$total ($kinds)"
}

run_suite() { # name
  local name=$1 dir="$root/build-san-$1"
  local logdir="$dir/sanitizer-logs"
  rm -rf "$logdir" && mkdir -p "$logdir"
  # Every process a test starts (the launcher, the stand-in programs, the
  # elevated helper) writes its reports to a file of its own in logdir, and
  # each report's summary line to logdir/summaries. The reports do not stop a
  # test, so one run finds them all; the count below fails the run.
  # Qt, glib and OpenSSL are not instrumented: what they touch through the
  # C library (malloc, free, memcpy) on their own is not reported.
  export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 ignore_noninstrumented_modules=1 log_path=$logdir/tsan suppressions=$root/scripts/sanitize/tsan.supp"
  export ASAN_OPTIONS="detect_leaks=1 log_path=$logdir/asan"
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitize/lsan.supp print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1 print_summary=1 halt_on_error=0 log_path=$logdir/ubsan"
  export VELORIN_SANITIZER_REPORTS=$logdir
  local out="$dir/ctest.log"
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure --timeout 1200 "${ctest_args[@]}") 2>&1 | tee "$out"
  local total failed
  total=$(grep -oE 'tests failed out of [0-9]+' "$out" | grep -oE '[0-9]+$')
  failed=$(grep -oE '[0-9]+ tests failed out of' "$out" | grep -oE '^[0-9]+')
  total=${total:-0} failed=${failed:-0}
  local reports
  reports=$(count_reports "$logdir" "$name")
  if compgen -G "$logdir/*" > /dev/null; then
    echo "== $name: reports in $logdir:"; ls "$logdir"
  fi
  summaries[$name]="$name (${sanitizers[$name]}): $total tests run, $((total - failed)) passed, reports: $reports"
  [[ $total -gt 0 && $failed -eq 0 && ${reports%% *} -eq 0 ]]
}

for name in "${suites[@]}"; do
  echo "== $name (${sanitizers[$name]})"
  if [[ $build -eq 1 ]] && ! build_suite "$name"; then
    summaries[$name]="$name (${sanitizers[$name]}): build failed"
    status=1
    continue
  fi
  [[ $run -eq 1 ]] || continue
  run_suite "$name" || status=1
done

echo "== summary"
for name in "${suites[@]}"; do
  [[ -n ${summaries[$name]:-} ]] && echo "${summaries[$name]}"
done
[[ $status -eq 0 ]] && echo "sanitizers: clean" || echo "sanitizers: FAILED"
exit $status
