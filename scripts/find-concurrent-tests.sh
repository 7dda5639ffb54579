#!/usr/bin/env bash
# Lists the GoogleTest cases of a build that start a thread or a process but lack the CTest label
# "concurrent" (docs/testing.md): runs each unlabelled case under strace and names those that
# clone. Exits 1 when it names any, 0 when there is none, 2 when this machine cannot trace, 3
# when BUILD_DIR is not a build folder.
# Usage: find-concurrent-tests.sh [BUILD_DIR]   (default build/)
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "find-concurrent-tests: $build is not a build folder (no CTestTestfile.cmake)" >&2
  exit 3
fi
for tool in strace jq; do
  if ! command -v "$tool" >/dev/null; then
    echo "find-concurrent-tests: $tool is not installed (scripts/setup.sh installs it)" >&2
    exit 2
  fi
done
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "find-concurrent-tests: strace cannot trace here (ptrace is not permitted)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per unlabelled GoogleTest case: its working folder, then its command, each word
# quoted for the shell.
(cd "$build" && ctest --show-only=json-v1 -LE concurrent) |
  jq -r '.tests[] | select(.command != null)
         | select(any(.command[]; startswith("--gtest_filter=")))
         | [((.properties // []) | map(select(.name == "WORKING_DIRECTORY"))[0].value // "."),
            (.command | @sh)] | @tsv' >"$work/cases"

# Traces one case (for two minutes at most, as ctest would); prints its filter when the case
# or anything it started cloned.
trace_case() {
  local dir=$1 command=$2 out
  out=$(mktemp -p "$work")
  (cd "$dir" && eval "timeout 120 strace -f -qq -e trace=clone,clone3,fork,vfork -e signal=none -o '$out' \
    $command" >/dev/null 2>&1) || true
  if grep -qE '^[0-9]+ +(clone3?|v?fork)\(' "$out"; then
    grep -oE -- "--gtest_filter=[^' ]+" <<<"$command" | head -1 | cut -d= -f2-
  fi
  rm -f "$out"
}
export -f trace_case
export work

tr '\t' '\n' <"$work/cases" |
  xargs -d '\n' -n 2 -P "$(nproc)" bash -c 'trace_case "$1" "$2"' _ | sort >"$work/found"

if [ -s "$work/found" ]; then
  echo "find-concurrent-tests: these cases start threads or processes but are not labelled" \
    "concurrent; add them to the CONCURRENT filter of their tarn_add_gtest:" >&2
  cat "$work/found" >&2
  exit 1
fi
echo "find-concurrent-tests: every case that starts threads or processes is labelled concurrent" \
  "($(wc -l <"$work/cases") unlabelled cases traced)"
