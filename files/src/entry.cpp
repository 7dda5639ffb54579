/*
 * Answers whether a path holds an entry of any kind, or a regular file; the first raises on errors
 * other than a missing path, the second turns every failure into false.
 */
#include "tarn/files/entry.h"

#include <sys/stat.h>

#include <cerrno>

#include "tarn/files/file_error.h"

namespace tarn::files {

bool entry_present(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  raise_errno("cannot inspect", path, errno);
}

bool regular_file_present(const std::filesystem::path& path, Links links) {
  struct stat info {};
  const int rc =
      links == Links::follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  return rc == 0 && S_ISREG(info.st_mode);
}

}  // namespace tarn::files
