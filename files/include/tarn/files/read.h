#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/files/descriptor.h"

// Reading files that anyone may have put in place: only regular files are read, an open never
// waits on a pipe, and no read holds more than its caller allows.
namespace tarn::files {

enum class Links {
  follow,  // a symbolic link at the path is followed
  refuse,  // a symbolic link as the path's last component is refused (ELOOP)
};

// Opens a regular file for reading (close-on-exec, never the controlling terminal). The open
// does not block, so a pipe in the file's place cannot stall it; anything but a regular file is
// refused with "it is a directory" or "it is not a regular file". Raises FileError.
Descriptor open_for_reading(const std::filesystem::path& path, Links links = Links::follow);

// The same, but none when nothing is at the path (ENOENT, or ENOTDIR for a file as a folder).
std::optional<Descriptor> open_for_reading_if_present(const std::filesystem::path& path,
                                                      Links links = Links::follow);

// The file `name` (no '/') in an open folder, as open_for_reading_if_present opens a path:
// for a folder reached without following links, with Links::refuse nothing on the way to the
// file is a link. `shown` names the file in errors only.
std::optional<Descriptor> open_for_reading_at(const Descriptor& folder, const std::string& name,
                                              const std::filesystem::path& shown,
                                              Links links = Links::refuse);

// The size of the open file. `path` only names it in an error. Raises FileError.
std::uint64_t size_of(const Descriptor& file, const std::filesystem::path& path);

// Reads up to out.size() bytes at `offset` without moving the file's offset; fewer only at the
// end of the file. Retries interrupted and partial reads. `path` only names the file in an error.
// Raises FileError.
std::size_t read_at(const Descriptor& file, std::uint64_t offset, std::span<std::byte> out,
                    const std::filesystem::path& path);

// No limit beyond what a vector can hold.
inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

// Every byte of the open file from its start. A file of more than `limit` bytes (as declared,
// or as it grows while being read) is refused with "it is larger than the N bytes allowed" before
// more than `limit` bytes are held. Raises FileError; may throw std::bad_alloc.
std::vector<std::byte> read_whole(const Descriptor& file, const std::filesystem::path& path,
                                  std::uint64_t limit = kNoLimit);

// open_for_reading, then read_whole.
std::vector<std::byte> read_file(const std::filesystem::path& path, Links links = Links::follow,
                                 std::uint64_t limit = kNoLimit);

// The same, but none when nothing is at the path.
std::optional<std::vector<std::byte>> read_file_if_present(const std::filesystem::path& path,
                                                           Links links = Links::follow,
                                                           std::uint64_t limit = kNoLimit);

}  // namespace tarn::files
