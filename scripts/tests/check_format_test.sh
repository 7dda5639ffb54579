#!/usr/bin/env bash
# check-format.sh fails on a misformatted file, naming it, and passes a formatted one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$root/.clang-format" "$dir/"
printf 'int  main( ) {return 0 ;}\n' >"$dir/misformatted.cpp"
printf 'int main() {\n  return 0;\n}\n' >"$dir/formatted.cpp"

if bash "$root/scripts/check-format.sh" "$dir" 2>"$dir/err"; then
  echo "FAIL: a misformatted file passed the check"; exit 1
fi
grep -q 'misformatted.cpp differs' "$dir/err" || { echo "FAIL: the file is not named:"; cat "$dir/err"; exit 1; }
if grep -q 'formatted.cpp differs' <(grep -v misformatted "$dir/err"); then
  echo "FAIL: a formatted file was named:"; cat "$dir/err"; exit 1
fi
bash "$root/scripts/check-format.sh" "$dir/formatted.cpp" >/dev/null
echo "ok"
