// The publisher's files: secret keys, public keys and signatures on disk.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sodium_init.h"
#include "tarn/signing/signing.h"

namespace tarn::signing {
namespace {

// A secret key file is two short lines.
constexpr off_t kMaxSecretKeyFileBytes = 4096;

std::string errno_text() {
  return std::strerror(errno);
}

// A file descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void write_all(int fd, std::string_view text, const std::string& name) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SigningError("cannot write " + name + ": " + errno_text());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void sync_directory_of(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  Fd d{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) fsync(d.fd);
}

// Writes `text` into a new temporary file beside `file` and syncs it; returns its path.
std::filesystem::path write_temporary(const std::filesystem::path& file, std::string_view text,
                                      mode_t mode) {
  std::filesystem::path temp = file;
  temp += ".tmp-" + std::to_string(getpid());
  Fd f{open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (f.fd < 0) throw SigningError("cannot create " + temp.string() + ": " + errno_text());
  try {
    // The mode given to open() is narrowed by the umask only; make it exact.
    if (fchmod(f.fd, mode) != 0) throw SigningError("cannot set the mode of " + temp.string());
    write_all(f.fd, text, temp.string());
    if (fsync(f.fd) != 0) throw SigningError("cannot sync " + temp.string() + ": " + errno_text());
  } catch (...) {
    unlink(temp.c_str());
    throw;
  }
  return temp;
}

}  // namespace

Digest digest_file(int fd, const ReadProgress& progress) {
  ensure_sodium();
  struct stat st {};
  const double size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) : 0;
  Digest out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SigningError("cannot read the file: " + errno_text());
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    offset += n;
    if (progress && size > 0) progress(static_cast<double>(offset) / size);
  }
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

SecretKey read_secret_key_file(const std::filesystem::path& file, const PasswordSource& password) {
  Fd f{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (f.fd < 0) throw SigningError("cannot open " + file.string() + ": " + errno_text());
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw SigningError(file.string() + " is not a plain file");
  }
  if ((st.st_mode & 077) != 0) {
    throw SigningError(file.string() +
                       " can be read by others; a secret key must be private to its owner "
                       "(chmod 600)");
  }
  if (st.st_size > kMaxSecretKeyFileBytes) {
    throw SigningError(file.string() + " is not a minisign secret key (too large)");
  }
  std::string text(static_cast<std::size_t>(kMaxSecretKeyFileBytes) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(f.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SigningError("cannot read " + file.string() + ": " + errno_text());
    if (n == 0 || got + static_cast<std::size_t>(n) == text.size()) {
      got += static_cast<std::size_t>(n);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  std::string why;
  const std::optional<SecretKeyFile> parsed = parse_secret_key_file(text, &why);
  sodium_memzero(text.data(), text.size());
  if (!parsed) throw SigningError(file.string() + ": " + why);
  std::string secret_password;
  if (parsed->encrypted) {
    if (!password) throw SigningError(file.string() + " is encrypted and no password was given");
    secret_password = password();
  }
  try {
    SecretKey key = open_secret_key(*parsed, secret_password);
    sodium_memzero(secret_password.data(), secret_password.size());
    return key;
  } catch (const SigningError& e) {
    sodium_memzero(secret_password.data(), secret_password.size());
    throw SigningError(file.string() + ": " + e.what());
  }
}

void write_new_private_file(const std::filesystem::path& file, std::string_view text) {
  const std::filesystem::path temp = write_temporary(file, text, 0600);
  // link() fails when `file` exists, so an existing key is never replaced.
  if (link(temp.c_str(), file.c_str()) != 0) {
    const std::string reason = errno == EEXIST ? "it exists already" : errno_text();
    unlink(temp.c_str());
    throw SigningError("cannot create " + file.string() + ": " + reason);
  }
  unlink(temp.c_str());
  sync_directory_of(file);
}

void write_file_atomic(const std::filesystem::path& file, std::string_view text) {
  const std::filesystem::path temp = write_temporary(file, text, 0644);
  if (rename(temp.c_str(), file.c_str()) != 0) {
    const std::string reason = errno_text();
    unlink(temp.c_str());
    throw SigningError("cannot write " + file.string() + ": " + reason);
  }
  sync_directory_of(file);
}

void sign_file(const std::filesystem::path& file, const SecretKey& key,
               std::string_view trusted_comment, const std::filesystem::path& signature_file,
               const ReadProgress& progress) {
  Fd f{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (f.fd < 0) throw SigningError("cannot open " + file.string() + ": " + errno_text());
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw SigningError(file.string() + " is not a plain file");
  }
  Digest file_digest;
  try {
    file_digest = digest_file(f.fd, progress);
  } catch (const SigningError& e) {
    throw SigningError(file.string() + ": " + e.what());
  }
  write_file_atomic(signature_file, sign(file_digest, key, trusted_comment));
}

}  // namespace tarn::signing
