/*
 * Builds the engine's IoFault messages in one place and reads whole files through the file module,
 * whose FileError is turned into IoFault on the way out.
 */
#include "file_io.h"

#include <cstring>

#include "tarn/files/read.h"

namespace tarn::engine::detail {

void raise_io_fault(std::string_view action, const std::filesystem::path& path,
                    const std::string& reason) {
  std::string message(action);
  message += " \"";
  message += path.string();
  message += "\": ";
  message += reason;
  throw IoFault(message);
}

// The errno value comes in as an argument, so the string building here cannot overwrite it first.
void raise_errno_fault(std::string_view action, const std::filesystem::path& path, int error) {
  raise_io_fault(action, path, std::strerror(error));
}

std::optional<std::vector<std::byte>> read_file_if_present(const std::filesystem::path& path,
                                                           std::uint64_t max_size) {
  return as_io_fault(
      [&] { return files::read_file_if_present(path, files::Links::follow, max_size); });
}

}  // namespace tarn::engine::detail
