#!/usr/bin/env bash
# Fails, naming each file, when a C or C++ file differs from the root .clang-format.
# With no arguments it checks every such file of the tree that git knows (tracked, or new and not
# ignored); arguments name the files or folders to check instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pattern='\.(c|cc|cpp|cxx|h|hh|hpp)$'

command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed (scripts/setup.sh)" >&2; exit 1; }

files=()
if [ $# -gt 0 ]; then
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    find "$@" -type f -print0 | grep -zE "$pattern" || true)
elif git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do
    [ -f "$root/$f" ] && files+=("$root/$f")
  done < <(git -C "$root" ls-files -z --cached --others --exclude-standard | grep -zE "$pattern" || true)
else
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    find "$root" -path "$root/build*" -prune -o -type f -print0 | grep -zE "$pattern" || true)
fi
[ ${#files[@]} -eq 0 ] && { echo "check-format: no C or C++ files to check"; exit 0; }

# clang-format names each file that differs in its messages ("FILE:LINE:COL: error: code should
# be clang-formatted"); --style=file finds the .clang-format above each file.
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" clang-format --style=file --dry-run --Werror 2>&1 >/dev/null || true)
bad=$(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' |
  sort -u)
if [ -n "$bad" ]; then
  while IFS= read -r f; do echo "check-format: ${f#"$root"/} differs from .clang-format" >&2; done <<<"$bad"
  echo "check-format: reformat with clang-format -i FILE..." >&2
  exit 1
fi
if [ -n "$report" ]; then
  echo "$report" >&2
  echo "check-format: clang-format failed" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
