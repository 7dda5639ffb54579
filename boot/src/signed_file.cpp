#include "signed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"

namespace tarn::boot {
namespace {

// The most that read_signed() holds in memory, as for one bundle entry: no module image is
// larger, and a huge (or sparse) file put in a module's place must not exhaust the memory.
constexpr std::uint64_t kMaxWholeFile = std::uint64_t{1} << 30;

// A file descriptor closed when it goes.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// Opens the plain file at `native` for reading; -1 when there is none (missing, a directory,
// a pipe, a device, or a name no file can have).
int open_plain_file(const std::string& native) {
  if (native.empty() || native.find('\0') != std::string::npos) return -1;
  // O_NONBLOCK: a pipe put in the file's place would otherwise hold the open until a writer
  // came. On a plain file it changes nothing.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string signature_path(const std::string& native) {
  return native + engine::to_utf8(kSignatureSuffix);
}

// Every byte of `fd` from its start; none when there are more than kMaxWholeFile (the file
// may grow while it is read).
std::optional<std::vector<std::byte>> read_whole(int fd, const engine::Text& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxWholeFile) {
    return std::nullopt;
  }
  std::vector<std::byte> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<std::byte> chunk(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, chunk.data(), chunk.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw engine::IoFault("cannot read " + engine::to_utf8(path) + ": " + std::strerror(errno));
    }
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxWholeFile) return std::nullopt;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    offset += n;
  }
}

}  // namespace

std::optional<signing::PublicKey> code_signing_key() {
  const std::optional<engine::Text> text =
      engine::Engine::current().resources().find(kCodeSigningKeyResource);
  if (!text) return std::nullopt;
  return signing::parse_public_key(engine::TextView(*text));
}

std::optional<SignedFile> SignedFile::open(const engine::Text& path) {
  const std::optional<signing::PublicKey> key = code_signing_key();
  if (!key) return std::nullopt;
  const std::string native = engine::to_utf8(path);
  const int fd = open_plain_file(native);
  if (fd < 0) return std::nullopt;
  SignedFile file(fd, path);
  const std::optional<signing::Signature> signature =
      signing::read_signature_file(signature_path(native));
  if (!signature) return std::nullopt;
  if (!signing::verify(file.fd(), *signature, *key)) return std::nullopt;
  return file;
}

SignedFile::SignedFile(SignedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SignedFile::~SignedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::byte>> read_signed(const engine::Text& path) {
  const std::optional<signing::PublicKey> key = code_signing_key();
  if (!key) return std::nullopt;
  const std::string native = engine::to_utf8(path);
  const Descriptor file(open_plain_file(native));
  if (file.fd < 0) return std::nullopt;
  const std::optional<signing::Signature> signature =
      signing::read_signature_file(signature_path(native));
  if (!signature) return std::nullopt;
  std::optional<std::vector<std::byte>> bytes = read_whole(file.fd, path);
  if (!bytes || !signing::verify(*bytes, *signature, *key)) return std::nullopt;
  return bytes;
}

bool publisher_signed(std::span<const std::byte> bytes, std::span<const std::byte> signature) {
  const std::optional<signing::PublicKey> key = code_signing_key();
  if (!key) return false;
  const std::optional<signing::Signature> parsed = signing::parse_signature(signature);
  return parsed && signing::verify(bytes, *parsed, *key);
}

}  // namespace tarn::boot
