#!/usr/bin/env bash
# Runs the README's quickstart as a reader would: every ```sh block of its "Quickstart" section,
# in order, in one shell, from a folder laid out like the repository (build/player and
# build/tools/bundle are the build under test), then checks what the reader is told to expect.
# Usage: quickstart_test.sh README.md PLAYER_DIR BUNDLE_TOOL_DIR
set -euo pipefail
readme=$1
player_dir=$2
bundle_dir=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

awk '
  /^## / { in_section = ($0 ~ /^## Quickstart/) }
  in_section && /^```sh$/ { in_block = 1; next }
  in_block && /^```$/ { in_block = 0; next }
  in_block { print }' "$readme" >"$dir/quickstart.sh"
[ -s "$dir/quickstart.sh" ] || { echo "FAIL: no sh block in the README's Quickstart section"; exit 1; }

mkdir -p "$dir/repo/build/tools" "$dir/tmp" "$dir/data"
ln -s "$player_dir" "$dir/repo/build/player"
ln -s "$bundle_dir" "$dir/repo/build/tools/bundle"
# The reader's own storage and temporary folders stay inside this test's folder.
(cd "$dir/repo" && env TMPDIR="$dir/tmp" XDG_DATA_HOME="$dir/data" HOME="$dir" \
  bash "$dir/quickstart.sh") >"$dir/transcript" 2>&1 || true

# Each of these, in this order, on a line of its own or within one.
expected=(
  "wrote the game mygame"
  "built .*/mygame/package"
  "^info: B00$"
  "^game: hello from the first scene$"
  "trusted comment: {\"app\":\"1.0.0\",\"release\":1}"
  "^game: hello from update 1$"
  "trusted comment: {\"app\":\"1.0.0\",\"release\":2}"
  "^exit 3$"
  "^exit 3$"
  "code.bundle set aside (crashing)"
  "^game: hello from the first scene$"
  "^exit 0$"
  "^last start ran: the shipped code "
  "set-aside/code.bundle/1: crashing: "
)
line=0
for pattern in "${expected[@]}"; do
  found=$(tail -n +"$((line + 1))" "$dir/transcript" | grep -n -m1 -e "$pattern" | cut -d: -f1 || true)
  if [ -z "$found" ]; then
    echo "FAIL: after line $line of the transcript, no line matches: $pattern"
    echo "--- the quickstart's commands:"; cat "$dir/quickstart.sh"
    echo "--- what they printed:"; cat -n "$dir/transcript"
    exit 1
  fi
  line=$((line + found))
done
if grep -q "error: 1[12]" "$dir/transcript"; then
  echo "FAIL: the quickstart met a refused or missing code bundle:"; cat -n "$dir/transcript"; exit 1
fi
echo "ok"
