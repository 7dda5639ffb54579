#!/usr/bin/env bash
# Sets up, builds and boots the sample game (the main job). Extra arguments go to the player.
# The build's progress goes to standard error (one updating line on a terminal, a line per
# tenth of the build otherwise, and every compiler message in full), so standard output is
# the player's alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
start=$SECONDS
echo "boot-sample: building into $build (a few minutes the first time)" >&2
if [ -t 2 ]; then
  # Ninja keeps its status on one line when its output is a terminal.
  bash "$root/scripts/build.sh" >&2
else
  # Ninja's "[n/N] ..." lines, one per tenth of the build; anything else as it comes.
  bash "$root/scripts/build.sh" | awk '
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2, length($1) - 2), step, "/")
      tenth = int(step[1] * 10 / step[2])
      if (tenth != shown) { shown = tenth; print "boot-sample: built " step[1] " of " step[2] " steps"; fflush() }
      next
    }
    { print; fflush() }' >&2
fi
echo "boot-sample: built in $((SECONDS - start)) s; booting $build/packages/sample" >&2
exec "$build/player/tarn-player" "$build/packages/sample" "$@"
