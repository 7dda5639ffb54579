#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn/engine/fault.h"
#include "tarn/files/file_error.h"

// File access shared by the engine's services that read and write files; the files themselves
// are opened, read and written by the file module (tarn/files).
namespace tarn::engine::detail {

// Raises IoFault with the message `<action> "<path>": <reason>`.
[[noreturn]] void raise_io_fault(std::string_view action, const std::filesystem::path& path,
                                 const std::string& reason);
// The same, with the reason taken from an errno value.
[[noreturn]] void raise_errno_fault(std::string_view action, const std::filesystem::path& path,
                                    int error);

// Runs `operation`, turning the file module's FileError into the engine's IoFault with the same
// message (both read `<action> "<path>": <reason>`).
template <class Operation>
decltype(auto) as_io_fault(Operation&& operation) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const files::FileError& error) {
    throw IoFault(error.what());
  }
}

// The bytes of a regular file (or of the file a link names); none when no such file exists.
// Anything else that keeps it from being read (a directory, a device or pipe, no
// permission, an I/O error, more than `max_size` bytes) raises IoFault. Never blocks on a pipe.
std::optional<std::vector<std::byte>> read_file_if_present(const std::filesystem::path& path,
                                                           std::uint64_t max_size = UINT64_MAX);

}  // namespace tarn::engine::detail
