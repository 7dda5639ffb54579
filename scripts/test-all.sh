#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" -DTARN_WERROR=ON
cd "$build"
ctest --output-on-failure -j "$(nproc)"
