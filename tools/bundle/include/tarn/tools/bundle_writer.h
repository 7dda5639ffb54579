#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/tools/fault.h"

namespace tarn::tools {

enum class Compression { store, deflate };

// One resource of a bundle: its entry name (UTF-8, '/' between folders) and its bytes, held
// in `data` or, when `file` is not empty, read from that file while the archive is written.
struct BundleEntry {
  BundleEntry() = default;
  BundleEntry(std::string entry_name, std::vector<std::byte> bytes)
      : name(std::move(entry_name)), data(std::move(bytes)) {}
  static BundleEntry from_file(std::string entry_name, std::filesystem::path path) {
    BundleEntry entry;
    entry.name = std::move(entry_name);
    entry.file = std::move(path);
    return entry;
  }

  std::string name;
  std::vector<std::byte> data;
  std::filesystem::path file;
};

// Told how far the writing has come, from 0 to 1.
using WriteProgress = std::function<void(double)>;

// The four bytes that the packer puts in front of the archive unless told otherwise.
inline constexpr std::array<std::byte, 4> kDefaultLead = {std::byte{'T'}, std::byte{'R'},
                                                          std::byte{'N'}, std::byte{'1'}};

// Writes the lead bytes, then a ZIP archive of `entries` in the given order. The file appears
// whole or not at all: it is written to a temporary file beside `out`, flushed to the device
// and renamed over `out`. The archive streams to that file and file entries stream from
// theirs, so memory does not grow with the bundle. Raises Fault, naming the file (or the
// entry) and the reason, for an empty, duplicate, absolute or NUL-holding entry name, an entry
// file that is not a regular file or changes size while it is packed, or when the file cannot
// be written.
void write_bundle(const std::filesystem::path& out, std::span<const BundleEntry> entries,
                  Compression compression, std::array<std::byte, 4> lead = kDefaultLead,
                  const WriteProgress& progress = {});

// Notes on the module manifest `manifest_name` among `entries`, read as the player reads it:
// each line that names no entry (an empty line, a name with blanks around it, a slip), and
// each listed module that references one the manifest lists later. Not refusals: pack packs
// what it is given. None without a manifest. Raises Fault (FileError) when an entry's file
// cannot be read.
std::vector<std::string> manifest_notes(std::span<const BundleEntry> entries,
                                        std::string_view manifest_name);

// The entry ModuleVerdicts for a code bundle of `entries` (tarn/image/module_verdicts.h):
// when one of them is the module manifest `manifest_name`, every entry it lists that passes
// the run time's image check is recorded with the size and CRC-32 of the bytes checked, so
// that the player need not check it again. Each listed entry that does not pass goes to
// `refused` as "NAME: reason", and so does one larger than the player reads of a module; a
// manifest larger than the player reads goes there too, and gives no verdicts. None without
// a manifest. Raises Fault (FileError) when an entry's file cannot be read.
std::optional<BundleEntry> module_verdicts_entry(std::span<const BundleEntry> entries,
                                                 std::string_view manifest_name,
                                                 std::vector<std::string>& refused);

// Every regular file under `dir`, recursively, named by its path relative to `dir` with '/'
// between folders, sorted by name. Raises Fault when `dir` is not a readable directory or a
// file under it cannot be read.
std::vector<BundleEntry> entries_from_directory(const std::filesystem::path& dir);

// The same entries as file entries: names and paths only, nothing read yet.
std::vector<BundleEntry> file_entries_from_directory(const std::filesystem::path& dir);

}  // namespace tarn::tools
