#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tarn/engine/fault.h"

namespace tarn::engine::detail {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void raise_io_fault(std::string_view action, const std::filesystem::path& path,
                    const std::string& reason) {
  std::string message(action);
  message += " \"";
  message += path.string();
  message += "\": ";
  message += reason;
  throw IoFault(message);
}

void raise_errno_fault(std::string_view action, const std::filesystem::path& path, int error) {
  raise_io_fault(action, path, std::strerror(error));
}

std::variant<std::vector<std::byte>, ReadFailure> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_size) {
  using Step = ReadFailure::Step;
  int raw_fd = -1;
  do {
    // Non-blocking so that a pipe in place of the file cannot stall the open.
    raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (raw_fd < 0 && errno == EINTR);
  if (raw_fd < 0) return ReadFailure{Step::open, errno};
  FileDescriptor fd(raw_fd);

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return ReadFailure{Step::inspect, errno};
  if (S_ISDIR(info.st_mode)) return ReadFailure{Step::directory, EISDIR};
  if (!S_ISREG(info.st_mode)) return ReadFailure{Step::not_regular};
  if (static_cast<std::uint64_t>(info.st_size) > max_size) return ReadFailure{Step::too_large};

  std::vector<std::byte> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<std::byte, 65536> chunk;
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadFailure{Step::read, errno};
    }
    if (n == 0) return bytes;
    // A file that grows while it is read is held to the same cap.
    if (static_cast<std::uint64_t>(n) > max_size - bytes.size()) {
      return ReadFailure{Step::too_large};
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

std::optional<std::vector<std::byte>> read_file_if_present(const std::filesystem::path& path,
                                                           std::uint64_t max_size) {
  auto result = read_regular_file(path, max_size);
  if (auto* bytes = std::get_if<std::vector<std::byte>>(&result)) return std::move(*bytes);
  const ReadFailure failure = std::get<ReadFailure>(result);
  switch (failure.step) {
    case ReadFailure::Step::open:
      if (failure.error == ENOENT || failure.error == ENOTDIR) return std::nullopt;
      raise_errno_fault("cannot open", path, failure.error);
    case ReadFailure::Step::inspect:
      raise_errno_fault("cannot inspect", path, failure.error);
    case ReadFailure::Step::directory:
      raise_io_fault("cannot read", path, "it is a directory");
    case ReadFailure::Step::not_regular:
      raise_io_fault("cannot read", path, "it is not a regular file");
    case ReadFailure::Step::too_large:
      raise_io_fault("cannot read", path,
                     "it is larger than the " + std::to_string(max_size) + " bytes allowed");
    case ReadFailure::Step::read:
      break;
  }
  raise_errno_fault("cannot read", path, failure.error);
}

}  // namespace tarn::engine::detail
