#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarn::files {

// A file operation that failed. The message is `<action> "<path>": <reason>`, for example
// `cannot read "/data/a.bin": it is a directory`.
class FileError : public std::runtime_error {
 public:
  enum class Kind {
    system,       // the system refused: error() is the errno value (EISDIR for a directory)
    not_regular,  // a pipe, device or socket where a regular file was wanted
    too_large,    // more bytes than the caller allows
    other,        // a path that names no file, no free temporary name, ...
  };

  FileError(std::string_view action, const std::filesystem::path& path, std::string_view reason,
            int error = 0, Kind kind = Kind::system);

  const std::filesystem::path& path() const noexcept { return path_; }
  int error() const noexcept { return error_; }  // 0 unless kind() is system
  Kind kind() const noexcept { return kind_; }

 private:
  std::filesystem::path path_;
  int error_;
  Kind kind_;
};

// Raises FileError with the reason taken from the errno value `error`.
[[noreturn]] void raise_errno(std::string_view action, const std::filesystem::path& path,
                              int error);

}  // namespace tarn::files
