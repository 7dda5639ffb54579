/*
 * Opens regular files and reads them by offset, into a caller's span or whole into a vector. Every
 * open goes through one helper that checks the kind on the open descriptor, so the file checked is
 * the file read. The public variants differ in how they treat a missing file: an exception or an
 * empty optional. Whole-file reads take a byte limit, tested against the declared size and again
 * against the bytes that arrive.
 */
#include "tarn/files/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tarn/files/file_error.h"

namespace tarn::files {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

// The open descriptor, or the errno value of the open that failed; a file that opened but is
// not a regular file raises FileError.
Descriptor open_regular(int folder, const char* name, const std::filesystem::path& path,
                        Links links, int& error) {
  // O_NONBLOCK: a pipe in the file's place would otherwise hold the open until a writer came.
  // On a regular file it changes nothing.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // This refuses a link in the last component only, with ELOOP; links in earlier folders are still
  // followed.
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::openat(folder, name, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Copied at once, before another call can overwrite errno; the caller decides whether it means
    // absence or a fault.
    error = errno;
    return Descriptor();
  }
  // Owned before the checks, so a throw below does not leak the descriptor.
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) raise_errno("cannot inspect", path, errno);
  if (S_ISDIR(info.st_mode)) throw FileError("cannot read", path, "it is a directory", EISDIR);
  if (!S_ISREG(info.st_mode)) {
    throw FileError("cannot read", path, "it is not a regular file", 0,
                    FileError::Kind::not_regular);
  }
  error = 0;
  return file;
}

std::optional<Descriptor> present_or_raise(Descriptor file, int error,
                                           const std::filesystem::path& path) {
  if (file) return file;
  // ENOTDIR means a file stands where the path needs a folder, so nothing can exist there either.
  // A refused link (ELOOP) is not absence and raises.
  if (error == ENOENT || error == ENOTDIR) return std::nullopt;
  raise_errno("cannot open", path, error);
}

}  // namespace

Descriptor open_for_reading(const std::filesystem::path& path, Links links) {
  int error = 0;
  Descriptor file = open_regular(AT_FDCWD, path.c_str(), path, links, error);
  if (!file) raise_errno("cannot open", path, error);
  return file;
}

std::optional<Descriptor> open_for_reading_if_present(const std::filesystem::path& path,
                                                      Links links) {
  int error = 0;
  Descriptor file = open_regular(AT_FDCWD, path.c_str(), path, links, error);
  return present_or_raise(std::move(file), error, path);
}

std::optional<Descriptor> open_for_reading_at(const Descriptor& folder, const std::string& name,
                                              const std::filesystem::path& shown, Links links) {
  // With a slash, openat would walk into other folders, and an absolute name would ignore `folder`
  // altogether.
  if (name.empty() || name.find('/') != std::string::npos) {
    throw FileError("cannot open", shown, "not a name in its folder", 0, FileError::Kind::other);
  }
  int error = 0;
  Descriptor file = open_regular(folder.get(), name.c_str(), shown, links, error);
  return present_or_raise(std::move(file), error, shown);
}

std::uint64_t size_of(const Descriptor& file, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) raise_errno("cannot inspect", path, errno);
  return info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
}

// Repeats short reads until `out` is full or the file ends, so a result below out.size() means the
// end was reached. pread leaves the descriptor's own position alone.
std::size_t read_at(const Descriptor& file, std::uint64_t offset, std::span<std::byte> out,
                    const std::filesystem::path& path) {
  std::size_t got = 0;
  while (got < out.size()) {
    const std::uint64_t at = offset + got;
    if (at > static_cast<std::uint64_t>(INT64_MAX)) break;  // past any file's end
    const ssize_t n =
        ::pread(file.get(), out.data() + got, out.size() - got, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno("cannot read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::vector<std::byte> read_whole(const Descriptor& file, const std::filesystem::path& path,
                                  std::uint64_t limit) {
  const auto too_large = [&] {
    throw FileError("cannot read", path,
                    "it is larger than the " + std::to_string(limit) + " bytes allowed", 0,
                    FileError::Kind::too_large);
  };
  const std::uint64_t declared = size_of(file, path);
  // Fails before anything is reserved or read; the loop tests again because the file may grow.
  if (declared > limit) too_large();
  std::vector<std::byte> bytes;
  // The declared size is only a hint (the file may shrink or grow): reserve no more than it.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, bytes.max_size())));
  std::vector<std::byte> chunk(kChunk);
  for (;;) {
    // The bytes held so far double as the offset. A 100000-byte file arrives as 65536, then 34464,
    // then 0, which ends the loop.
    const std::size_t n = read_at(file, bytes.size(), chunk, path);
    if (n == 0) return bytes;
    // bytes.size() never exceeds `limit` here, so the subtraction cannot wrap. With a limit of 100
    // and 90 bytes held, 10 more are kept and 11 are refused.
    if (n > limit - bytes.size()) too_large();
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

std::vector<std::byte> read_file(const std::filesystem::path& path, Links links,
                                 std::uint64_t limit) {
  return read_whole(open_for_reading(path, links), path, limit);
}

std::optional<std::vector<std::byte>> read_file_if_present(const std::filesystem::path& path,
                                                           Links links, std::uint64_t limit) {
  std::optional<Descriptor> file = open_for_reading_if_present(path, links);
  if (!file) return std::nullopt;
  return read_whole(*file, path, limit);
}

}  // namespace tarn::files
