#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $TARN_FUZZ_BUILD_DIR), then runs each one
# for a number of executions, a few at a time, and prints what they did and found.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/fuzz.sh [--runs N] [--jobs J] [FUZZER...]

Builds the fuzzers and their seed corpora with clang (ASan+UBSan), then runs each FUZZER
(default: all of them) for N executions (default 1000000), at most J at a time (default 4).

  fuzz_image           the image validator, and the assembly record read of vouched images
  fuzz_module_verdicts a code bundle's ModuleVerdicts entry
  fuzz_bundle          the bundle reader: archive after the lead bytes, every entry read
  fuzz_text            text decoding (byte-order marks, UTF-8, UTF-16, UTF-32)
  fuzz_one_line        the boot's one-line escaper and its rule for paths below a folder
  fuzz_scene           scene files (decoded text, then JSON)
  fuzz_app_json        a package's app.json
  fuzz_manifest_lines  the module manifest (decoded text, then lines)
  fuzz_settings        the stored settings file (SQLite), opened as at start
  fuzz_minisig         a hot update's signature (.minisig) and its trusted comment
  fuzz_minisign_keys   public-key files (the package's key resource) and secret-key files
  fuzz_entry_index     a code bundle's entry index (<bundle>.digests)
  fuzz_signature_paths the image check's quick signature parse against its full parser
  fuzz_il_walk_paths   the image check's two-cursor IL walk against its ordered walk

Under <build>/fuzz/: logs/FUZZER.log, corpus/FUZZER/ (what each run found, kept for the next),
findings/FUZZER/ (inputs that crashed, leaked, hung or ran out of memory). Exit status 1 when
any fuzzer found something or failed to run.
EOF
}

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_FUZZ_BUILD_DIR:-$root/build-fuzz}
runs=1000000
jobs=4
fuzzers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) fuzzers+=("$1"); shift ;;
  esac
done
case "$runs$jobs" in *[!0-9]*) echo "fuzz.sh: --runs and --jobs take whole numbers" >&2; exit 2 ;; esac
[ "$jobs" -ge 1 ] || { echo "fuzz.sh: --jobs must be at least 1" >&2; exit 2; }

# The longest input each fuzzer makes: room for the seeds that matter, no more, since every
# byte more slows each run.
declare -A max_len=(
  [fuzz_image]=65536 [fuzz_bundle]=65536 [fuzz_text]=4096 [fuzz_one_line]=1024
  [fuzz_scene]=8192 [fuzz_app_json]=8192 [fuzz_manifest_lines]=4096
  [fuzz_settings]=65536 [fuzz_minisig]=17000 [fuzz_minisign_keys]=4096
  [fuzz_entry_index]=4096
  [fuzz_module_verdicts]=4096 [fuzz_signature_paths]=512 [fuzz_il_walk_paths]=2048
)
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(fuzz_image fuzz_bundle fuzz_text fuzz_one_line fuzz_scene fuzz_app_json
                                     fuzz_manifest_lines fuzz_settings fuzz_minisig
                                     fuzz_minisign_keys fuzz_entry_index fuzz_module_verdicts
                                     fuzz_signature_paths fuzz_il_walk_paths)
for f in "${fuzzers[@]}"; do
  [ -n "${max_len[$f]:-}" ] || { echo "fuzz.sh: no fuzzer named $f (see --help)" >&2; exit 2; }
done

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARN_FUZZ=ON -DTARN_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build" --target fuzz_seeds "${fuzzers[@]}"

out=$build/fuzz
mkdir -p "$out/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# fuzz_app_json rewrites a small file for every input: in memory, not on a disk's journal.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

run_one() {
  local f=$1 start status
  mkdir -p "$out/corpus/$f" "$out/findings/$f"
  start=$EPOCHREALTIME
  status=0
  "$out/$f" -runs="$runs" -max_len="${max_len[$f]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$f/" \
    "$out/corpus/$f" "$out/seeds/$f" >"$out/logs/$f.log" 2>&1 || status=$?
  echo "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') $status" \
    >"$out/logs/$f.result"
}

echo "fuzz.sh: ${#fuzzers[@]} fuzzer(s), $runs executions each, $jobs at a time; logs in $out/logs"
for f in "${fuzzers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  rm -f "$out/logs/$f.result"
  run_one "$f" &
done
wait

failed=0
printf '%-20s %12s %8s %9s %7s %9s  %s\n' fuzzer executions seconds exec/s cov features findings
for f in "${fuzzers[@]}"; do
  log=$out/logs/$f.log
  read -r seconds status <"$out/logs/$f.result"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(grep -c -E '^artifact_prefix=|Test unit written to' "$log" || true)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    found="$found (exit $status; see $log)"
  fi
  printf '%-20s %12s %8s %9s %7s %9s  %s\n' "$f" "${execs:-?}" "$seconds" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "$found"
done
exit "$failed"
