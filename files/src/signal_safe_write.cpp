#include "tarn/files/signal_safe_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarn::files {
namespace {

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool replace_from_signal_handler(int folder, const char* name, const char* temp_name,
                                 std::span<const std::string_view> parts) noexcept {
  // errno belongs to the code the signal interrupted.
  const int saved_errno = errno;
  ::unlinkat(folder, temp_name, 0);
  const int fd =
      ::openat(folder, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool done = fd >= 0;
  for (const std::string_view part : parts) done = done && write_all(fd, part);
  done = done && ::fsync(fd) == 0;
  if (fd >= 0) done = ::close(fd) == 0 && done;
  done = done && ::renameat(folder, temp_name, folder, name) == 0;
  if (!done) {
    if (fd >= 0) ::unlinkat(folder, temp_name, 0);
  } else {
    // The rename lasts once the folder is synced; a folder opened as a path cannot be.
    ::fsync(folder);
  }
  errno = saved_errno;
  return done;
}

}  // namespace tarn::files
