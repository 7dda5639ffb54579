#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test; checks the format of every C and
# C++ file; then builds the whole tree again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, or $TARN_ASAN_BUILD_DIR) and runs every test there once more. Each step prints its
# wall time. TARN_SKIP_ASAN=1 leaves out the sanitized pass (for a quick local run; CI never sets it).
# In both passes the tests labelled "concurrent" (they start threads or processes) run
# TARN_CONCURRENT_RUNS times each (3 unless set), so that one that depends on how it is scheduled
# shows at once; docs/testing.md has the longer repeat to run before handing such a test in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
asan_build=${TARN_ASAN_BUILD_DIR:-$root/build-asan}

step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

concurrent_runs=${TARN_CONCURRENT_RUNS:-3}

run_suite() {
  (cd "$1" && ctest --output-on-failure -j "$(nproc)" -LE concurrent &&
    ctest --output-on-failure -j "$(nproc)" -L concurrent --repeat until-fail:"$concurrent_runs")
}

# A parameterized case whose parameter prints as raw bytes names nothing when it fails.
check_case_names() {
  local raw
  raw=$(cd "$1" && ctest -N | grep -E 'GetParam\(\) = [0-9]+-byte object' || true)
  if [ -n "$raw" ]; then
    echo "test-all: these cases print their parameter as raw bytes; give the parameter's type a" \
      "PrintTo, or the suite a name generator:" >&2
    echo "$raw" >&2
    return 1
  fi
}

# Every case that starts threads or processes is labelled. Where ptrace is not permitted (some
# containers) the check says so and the run goes on.
concurrent_labels() {
  local status=0
  bash "$root/scripts/find-concurrent-tests.sh" "$build" || status=$?
  [ "$status" = 2 ] && return 0
  return "$status"
}

step "build" bash "$root/scripts/build.sh" -DTARN_WERROR=ON
step "format check" bash "$root/scripts/check-format.sh"
step "test case names" check_case_names "$build"
step "concurrent labels" concurrent_labels
step "tests" run_suite "$build"
if [ "${TARN_SKIP_ASAN:-0}" != 1 ]; then
  # The benchmarks measure; a sanitized copy of them would measure nothing useful.
  step "sanitized build" env TARN_BUILD_DIR="$asan_build" bash "$root/scripts/build.sh" \
    -DTARN_WERROR=ON -DTARN_SANITIZE=ON -DTARN_BUILD_BENCH=OFF
  step "sanitized tests" run_suite "$asan_build"
fi
