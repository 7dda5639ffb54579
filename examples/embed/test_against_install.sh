#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, builds this example against that prefix twice,
# with find_package and with pkg-config, and boots an app package with each build.
#   test_against_install.sh BUILD_DIR PACKAGE
# EMBED_CXXFLAGS and EMBED_LINK go to both builds (a sanitized tree's libraries need them).
set -euo pipefail
build=$1
package=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -f "$prefix/include/tarn/player/player.h" ] || fail "player.h is not installed"
[ -f "$prefix/include/tarn/version.h" ] || fail "version.h is not installed"
if find "$prefix/include" -path '*/detail/*' | grep -q .; then fail "detail/ headers installed"; fi

# Each build must boot the package and say so; the engine's log lines come through its sink.
check_run() {
  local exe=$1 home=$2 out
  out=$("$exe" "$package" "$home") || fail "$exe exited $?"
  grep -q '^embedding ' <<<"$out" || fail "$exe said: $out"
  grep -q '^\[game\] ' <<<"$out" || fail "$exe showed no engine log line: $out"
  grep -q '^ran [0-9]* frame(s), [0-9]* module(s) loaded$' <<<"$out" || fail "$exe said: $out"
  [ -d "$home/files" ] || fail "$exe made no data directory in $home"
  # Through a pipe, the sink's lines keep their place among the lines managed code prints: the
  # boot's B00 comes before anything a game module says.
  if grep -q '^game: ' <<<"$out"; then
    local b00 managed
    b00=$(grep -n '^\[game\] info: B00$' <<<"$out" | head -1 | cut -d: -f1)
    managed=$(grep -n '^game: ' <<<"$out" | head -1 | cut -d: -f1)
    [ -n "$b00" ] && [ "$b00" -lt "$managed" ] || fail "$exe wrote its lines out of order: $out"
  fi
  echo "$out"
}

cmake -S "$here" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="${EMBED_CXXFLAGS:-}" -DCMAKE_CXX_STANDARD_LIBRARIES="${EMBED_LINK:-}" \
  >"$work/configure.log" || { cat "$work/configure.log"; fail "find_package(tarn) failed"; }
cmake --build "$work/cmake-build" >"$work/build.log" || { cat "$work/build.log"; fail "build failed"; }
check_run "$work/cmake-build/tarn-embed-example" "$work/home-cmake"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs tarn) || fail "pkg-config --cflags --libs tarn failed"
# shellcheck disable=SC2086  # the flags are words
c++ ${EMBED_CXXFLAGS:-} "$here/main.cpp" -o "$work/pc-example" $flags ${EMBED_LINK:-} ||
  fail "the build with pkg-config's flags failed"
check_run "$work/pc-example" "$work/home-pkg-config"
echo ok
