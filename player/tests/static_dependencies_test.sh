#!/usr/bin/env bash
# The player links ICU, SQLite and libsodium from their archives: none of them may be a shared
# library it loads at start, or it pays for them at every start, and a library linked both
# ways would run as two copies with two states.
#   static_dependencies_test.sh PLAYER LIBRARY...   (LIBRARY: libicuuc, libsqlite3, ...)
set -euo pipefail
player=$1
shift
needed=$(readelf -d "$player" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: readelf lists no shared library for $player" >&2; exit 1; }
status=0
for library in "$@"; do
  if grep -q "^$library\.so" <<<"$needed"; then
    echo "FAIL: $player loads $library shared; it should be linked from $library.a" >&2
    status=1
  fi
done
exit $status
