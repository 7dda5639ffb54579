#!/usr/bin/env bash
# Sets up, builds and boots the sample game (the main job). Extra arguments go to the player.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" >/dev/null
exec "$build/player/tarn-player" "$build/packages/sample" "$@"
