/*
 * Walks a directory tree and turns its regular files into bundle entries sorted by name. The walk
 * stores relative names and leaves the contents on disk; entries_from_directory runs it first,
 * then loads each file and clears the path, so its entries carry their own bytes.
 */
#include <algorithm>
#include <system_error>

#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/tools/bundle_writer.h"

namespace tarn::tools {
namespace {

// One open, never waiting on a pipe, only a regular file read.
std::vector<std::byte> read_whole_file(const std::filesystem::path& file) {
  try {
    return files::read_file(file);
  } catch (const files::FileError& error) {
    throw Fault(error.what());
  }
}

}  // namespace

std::vector<BundleEntry> file_entries_from_directory(const std::filesystem::path& dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    throw Fault("directory " + dir.string() + ": " +
                (error ? error.message() : std::string("not a directory")));
  }
  std::vector<BundleEntry> entries;
  std::filesystem::recursive_directory_iterator it(dir, error);
  if (error) throw Fault("directory " + dir.string() + ": " + error.message());
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
    // A failed increment also leaves the iterator at its end, so the check after the loop is what
    // tells a broken walk from a finished one.
    if (error) break;
    if (!it->is_regular_file(error)) continue;
    const std::filesystem::path relative = it->path().lexically_relative(dir);
    entries.push_back(BundleEntry::from_file(relative.generic_string(), it->path()));
  }
  if (error) throw Fault("directory " + dir.string() + ": " + error.message());
  // Directory order is unspecified; sorting makes it repeatable. Names compare by character, so
  // "a-b" comes before "a/b".
  std::sort(entries.begin(), entries.end(),
            [](const BundleEntry& a, const BundleEntry& b) { return a.name < b.name; });
  return entries;
}

std::vector<BundleEntry> entries_from_directory(const std::filesystem::path& dir) {
  std::vector<BundleEntry> entries = file_entries_from_directory(dir);
  for (BundleEntry& entry : entries) {
    entry.data = read_whole_file(entry.file);
    // Readers such as bytes_within take a non-empty path as the source, so it must go once data is
    // filled.
    entry.file.clear();
  }
  return entries;
}

}  // namespace tarn::tools
