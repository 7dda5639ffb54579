#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench/ (or $TARN_BENCH_BUILD_DIR) and runs them:
# first the in-process benchmarks (tarn_bench: the image check against one BLAKE2b pass,
# bundles, text, settings), then the boot benchmark (tarn_bench_boot: the player against the
# floor and the managed peer, with rows for signed hot updates under the write root), on the
# sample game and on a new game. Each prints its closing
# table of ratios to baselines measured in the same run. Arguments go to tarn_bench, e.g. --benchmark_filter=Image; set
# TARN_BENCH_BOOT_ARGS for the boot benchmark, e.g. "--rounds 21 --sets 24".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BENCH_BUILD_DIR:-$root/build-bench}
bash "$root/scripts/setup.sh"
# Warnings stay warnings here: CI builds with them as errors; this only measures.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=OFF \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=ON >/dev/null
# The whole tree: the boot benchmark runs the player on the sample package.
cmake --build "$build"

echo
echo "== tarn_bench"
"$build/bench/tarn_bench" "$@"

echo
echo "== tarn_bench_pack_memory"
"$build/bench/tarn_bench_pack_memory"  # its own arguments are payload sizes, not benchmark flags

boot_bench() {
  # shellcheck disable=SC2086
  "$build/bench/tarn_bench_boot" --player "$build/player/tarn-player" \
    --floor "$build/bench/tarn-bench-floor" --peer "$build/bench/tarn-bench-peer.exe" \
    --bundle-tool "$build/tools/bundle/tarn-bundle" "$@" ${TARN_BENCH_BOOT_ARGS:-}
}

echo
echo "== tarn_bench_boot: the sample game"
boot_bench --package "$build/packages/sample"

# The same payloads on the least game there is, as `tarn-bundle new-game` writes it: what the
# shell itself costs, with hardly any game code of its own to compile and run.
lean=$(mktemp -d)
trap 'rm -rf "$lean"' EXIT
"$build/tools/bundle/tarn-bundle" new-game "$lean/game" --name lean >/dev/null
sh "$lean/game/build.sh" >/dev/null
echo
echo "== tarn_bench_boot: a new game (tarn-bundle new-game)"
boot_bench --package "$lean/game/package" --expect "game: hello from the first scene"
