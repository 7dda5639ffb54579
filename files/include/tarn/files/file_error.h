#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarn::files {

// A file operation that failed. The message is `<action> "<path>": <reason>`, for example
// `cannot read "/data/a.bin": it is a directory`; error() is the errno value behind it, or 0
// when the reason is not one (a directory where a file was wanted, a file too large).
class FileError : public std::runtime_error {
 public:
  FileError(std::string_view action, const std::filesystem::path& path, std::string_view reason,
            int error = 0);

  const std::filesystem::path& path() const noexcept { return path_; }
  int error() const noexcept { return error_; }

 private:
  std::filesystem::path path_;
  int error_;
};

// Raises FileError with the reason taken from the errno value `error`.
[[noreturn]] void raise_errno(std::string_view action, const std::filesystem::path& path,
                              int error);

}  // namespace tarn::files
