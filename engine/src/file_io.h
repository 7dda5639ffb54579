#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// File access shared by the engine's services that read and write files.
namespace tarn::engine::detail {

// Raises IoFault with the message `<action> "<path>": <reason>`.
[[noreturn]] void raise_io_fault(std::string_view action, const std::filesystem::path& path,
                                 const std::string& reason);
// The same, with the reason taken from an errno value.
[[noreturn]] void raise_errno_fault(std::string_view action, const std::filesystem::path& path,
                                    int error);

// What stopped a whole-file read: the step, and for open, inspect and read the errno value.
struct ReadFailure {
  enum class Step { open, inspect, directory, not_regular, read, too_large };
  Step step;
  int error = 0;
};

// Reads a regular file (or the file a link names) whole. Never blocks on a pipe and never
// reads a device: anything but a regular file is a failure. A file larger than `max_size`
// (by its size, checked before reading, or by what arrives) is a failure too.
// May throw std::bad_alloc.
std::variant<std::vector<std::byte>, ReadFailure> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_size = UINT64_MAX);

// The bytes of a regular file (or of the file a link names); none when no such file exists.
// Anything else that keeps it from being read (a directory, a device or pipe, no
// permission, an I/O error, more than `max_size` bytes) raises IoFault. Never blocks on a pipe.
std::optional<std::vector<std::byte>> read_file_if_present(const std::filesystem::path& path,
                                                           std::uint64_t max_size = UINT64_MAX);

}  // namespace tarn::engine::detail
