#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench/ (or $TARN_BENCH_BUILD_DIR) and runs them,
# printing each program's table and its closing table of ratios to the baseline. Arguments go
# to every benchmark program, e.g. --benchmark_filter=Bundle or --benchmark_repetitions=3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BENCH_BUILD_DIR:-$root/build-bench}
# Warnings stay warnings here: CI builds with them as errors; this only measures.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=OFF \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=ON >/dev/null
programs=(tarn_bench tarn_bench_pack_memory)
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^tarn_bench_runtime:'; then
  programs+=(tarn_bench_runtime)
fi
cmake --build "$build" --target "${programs[@]}"
for program in "${programs[@]}"; do
  echo
  echo "== $program"
  if [ "$program" = tarn_bench_pack_memory ]; then
    "$build/bench/$program"  # its own arguments are payload sizes, not benchmark flags
  else
    "$build/bench/$program" "$@"
  fi
done
