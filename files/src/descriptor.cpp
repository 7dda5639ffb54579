#include "tarn/files/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::files {

void Descriptor::reset(int fd) noexcept {
  // Linux closes the descriptor even when close() reports EINTR: it is never retried.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd < 0 ? -1 : fd;
}

int Descriptor::close() noexcept {
  if (fd_ < 0) return 0;
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 || errno == EINTR ? 0 : errno;
}

Descriptor Descriptor::duplicate() const noexcept {
  if (fd_ < 0) {
    errno = EBADF;
    return Descriptor();
  }
  return Descriptor(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

}  // namespace tarn::files
