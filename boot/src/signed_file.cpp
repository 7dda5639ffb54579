#include "signed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/signing/signing.h"

namespace tarn::boot {

std::optional<SignedFile> SignedFile::open(const engine::Text& path) {
  const std::optional<engine::Text> key_text =
      engine::Engine::current().resources().find(kCodeSigningKeyResource);
  if (!key_text) return std::nullopt;
  const std::optional<signing::PublicKey> key = signing::parse_public_key(*key_text);
  if (!key) return std::nullopt;

  const std::string native = engine::to_utf8(path);
  const auto signature = signing::read_signature_file(native + ".sig");
  if (!signature) return std::nullopt;

  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  SignedFile file(fd, path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!signing::verify(fd, *signature, *key)) return std::nullopt;
  return file;
}

SignedFile::SignedFile(SignedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SignedFile::~SignedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::byte> SignedFile::read_all() const {
  std::vector<std::byte> bytes;
  std::byte chunk[1 << 16];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd_, chunk, sizeof chunk, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw engine::IoFault("cannot read " + engine::to_utf8(path_) + ": " + std::strerror(errno));
    }
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + n);
    offset += n;
  }
}

}  // namespace tarn::boot
