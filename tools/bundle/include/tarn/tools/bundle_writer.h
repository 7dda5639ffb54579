#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tarn/tools/fault.h"

namespace tarn::tools {

enum class Compression { store, deflate };

// One resource of a bundle: its entry name (UTF-8, '/' between folders) and its bytes.
struct BundleEntry {
  std::string name;
  std::vector<std::byte> data;
};

// The four bytes that the packer puts in front of the archive unless told otherwise.
inline constexpr std::array<std::byte, 4> kDefaultLead = {std::byte{'T'}, std::byte{'R'},
                                                          std::byte{'N'}, std::byte{'1'}};

// Writes the lead bytes, then a ZIP archive of `entries` in the given order. The file appears
// whole or not at all: it is written to a temporary file beside `out`, flushed to the device
// and renamed over `out`. Raises Fault, naming the file (or the entry) and the reason, for an
// empty, duplicate, absolute or NUL-holding entry name, or when the file cannot be written.
void write_bundle(const std::filesystem::path& out, std::span<const BundleEntry> entries,
                  Compression compression, std::array<std::byte, 4> lead = kDefaultLead);

// Every regular file under `dir`, recursively, named by its path relative to `dir` with '/'
// between folders, sorted by name. Raises Fault when `dir` is not a readable directory or a
// file under it cannot be read.
std::vector<BundleEntry> entries_from_directory(const std::filesystem::path& dir);

}  // namespace tarn::tools
