/*
 * Builds the exception for failed file operations: its text reads action, quoted path, colon,
 * reason, and the error number is kept beside it for callers that branch on it.
 */
#include "tarn/files/file_error.h"

#include <cstring>

namespace tarn::files {
namespace {

std::string describe(std::string_view action, const std::filesystem::path& path,
                     std::string_view reason) {
  std::string message(action);
  message += " \"";
  message += path.string();
  message += "\": ";
  message += reason;
  return message;
}

}  // namespace

// The number is stored for Kind::system alone; other kinds hold 0 whatever was passed.
FileError::FileError(std::string_view action, const std::filesystem::path& path,
                     std::string_view reason, int error, Kind kind)
    : std::runtime_error(describe(action, path, reason)),
      path_(path),
      error_(kind == Kind::system ? error : 0),
      kind_(kind) {}

void raise_errno(std::string_view action, const std::filesystem::path& path, int error) {
  throw FileError(action, path, std::strerror(error), error);
}

}  // namespace tarn::files
