/*
 * Opens a file for reading and writing, creating it when absent, or the controlling terminal; the
 * first raises on failure, the second returns an empty descriptor.
 */
#include "tarn/files/read_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "tarn/files/file_error.h"

namespace tarn::files {

Descriptor open_read_write(const std::filesystem::path& path, mode_t mode) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), kFlags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_errno("cannot open", path, errno);
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) raise_errno("cannot inspect", path, errno);
  // O_CREAT also accepts an entry that already exists, and a pipe or device would open here
  // without complaint, so the kind is checked afterwards.
  if (!S_ISREG(info.st_mode)) {
    throw FileError("cannot open", path, "it is not a regular file", 0,
                    FileError::Kind::not_regular);
  }
  return file;
}

Descriptor open_controlling_terminal() {
  int fd;
  do {
    fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

}  // namespace tarn::files
