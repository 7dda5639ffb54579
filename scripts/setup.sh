#!/usr/bin/env bash
# Installs every Debian package the project needs, when it is missing. Quiet when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-format                        # the format check (scripts/check-format.sh)
  mono-devel libmono-2.0-dev          # the run time (embedding), mcs and ilasm
  libzip-dev zlib1g-dev zip unzip gzip           # bundles; zip, unzip and gzip (its CRC-32) for interoperability tests
  libdeflate-dev                      # inflating deflated bundle entries in one pass
  libicu-dev                          # text decoding and collation
  libsqlite3-dev                      # stored settings
  nlohmann-json3-dev                  # scene files, package manifest
  libcli11-dev                        # command lines
  libsodium-dev                       # code-bundle signatures
  minisign                            # the publishers' signing tool, for interoperability tests
  libgtest-dev libgmock-dev           # tests
  libbenchmark-dev                    # benchmarks
  jq                                  # reads tarn-bundle list --json in the tool's tests
  clang libclang-rt-dev llvm          # scripts/fuzz.sh: libFuzzer, sanitizers, symbolized reports
  sqlite3                             # makes settings stores of foreign schemas in the boot tests
  time                                # GNU time: the boot benchmark's peak memory of each run
  strace                              # finds tests that start threads but lack their label
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
