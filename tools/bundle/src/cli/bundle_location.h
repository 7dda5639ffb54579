#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "tarn/engine/bundle.h"

namespace tarn::tools::cli {

// Where a subcommand finds the archive in a bundle file: the file, the byte offset at which
// the archive starts and the CRC-32 expected of the bytes from there (0 checks nothing).
struct BundleLocation {
  std::string file;
  std::uint64_t offset = 4;
  std::uint32_t expected_crc = 0;
};

// Adds BUNDLE, --offset and --crc to a subcommand.
void add_location_options(CLI::App& command, BundleLocation& location);

// Opens the bundle with the engine; raises tools::Fault, naming the file, when it does not open.
std::shared_ptr<engine::Bundle> open_bundle(const BundleLocation& location);

}  // namespace tarn::tools::cli
