#include "tarn/signing/signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarn::signing {
namespace {

constexpr std::size_t kChunk = 1 << 16;

void ensure_sodium() {
  static std::once_flag once;
  static int status = 0;
  std::call_once(once, [] { status = sodium_init(); });
  if (status < 0) throw SigningError("libsodium could not be initialised");
}

std::string errno_text() {
  return std::strerror(errno);
}

// Feeds every byte of `fd` from offset 0 into the pre-hash state. False on a read error.
bool hash_file(int fd, crypto_sign_state& state) {
  std::vector<unsigned char> buffer(kChunk);
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    crypto_sign_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    offset += n;
  }
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <class View>
std::optional<PublicKey> parse_hex(View hex) {
  PublicKey key{};
  if (hex.size() != 2 * kPublicKeyBytes) return std::nullopt;
  for (std::size_t i = 0; i < kPublicKeyBytes; ++i) {
    int hi = hex_value(static_cast<char32_t>(hex[2 * i]));
    int lo = hex_value(static_cast<char32_t>(hex[2 * i + 1]));
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return key;
}

// A file descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void write_all(int fd, const unsigned char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SigningError("cannot write " + name + ": " + errno_text());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

SecretKey::SecretKey() = default;
SecretKey::~SecretKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}
SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

KeyPair generate_key_pair() {
  ensure_sodium();
  KeyPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

std::optional<PublicKey> parse_public_key(std::u16string_view hex) {
  return parse_hex(hex);
}
std::optional<PublicKey> parse_public_key(std::string_view hex) {
  return parse_hex(hex);
}

std::string to_hex(const PublicKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

Signature sign(int fd, const SecretKey& key) {
  ensure_sodium();
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!hash_file(fd, state)) throw SigningError("cannot read the file to sign: " + errno_text());
  Signature signature{};
  crypto_sign_final_create(&state, signature.data(), nullptr, key.data());
  return signature;
}

bool verify(int fd, const Signature& signature, const PublicKey& key) {
  ensure_sodium();
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!hash_file(fd, state)) return false;
  return crypto_sign_final_verify(&state, signature.data(), key.data()) == 0;
}

bool verify(std::span<const std::byte> bytes, const Signature& signature, const PublicKey& key) {
  ensure_sodium();
  crypto_sign_state state;
  crypto_sign_init(&state);
  // Fed in pieces of the same size as a file read, so no length overflows the API's counts.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.data() + at),
                       static_cast<unsigned long long>(n));
  }
  return crypto_sign_final_verify(&state, signature.data(), key.data()) == 0;
}

std::optional<Signature> parse_signature(std::span<const std::byte> bytes) {
  if (bytes.size() != kSignatureBytes) return std::nullopt;
  Signature signature{};
  std::memcpy(signature.data(), bytes.data(), kSignatureBytes);
  return signature;
}

std::optional<Signature> read_signature_file(const std::filesystem::path& file) {
  // Without O_NONBLOCK, opening a pipe put in the file's place would wait for a writer forever.
  Fd f{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(kSignatureBytes)) {
    return std::nullopt;
  }
  Signature signature{};
  std::size_t got = 0;
  while (got < signature.size()) {
    ssize_t n = read(f.fd, signature.data() + got, signature.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return signature;
}

void write_signature_file(const std::filesystem::path& file, const Signature& signature) {
  auto temp = file;
  temp += ".tmp-" + std::to_string(getpid());
  {
    Fd f{open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    if (f.fd < 0) throw SigningError("cannot create " + temp.string() + ": " + errno_text());
    try {
      write_all(f.fd, signature.data(), signature.size(), temp.string());
      if (fsync(f.fd) != 0)
        throw SigningError("cannot sync " + temp.string() + ": " + errno_text());
    } catch (...) {
      unlink(temp.c_str());
      throw;
    }
  }
  if (rename(temp.c_str(), file.c_str()) != 0) {
    std::string reason = errno_text();
    unlink(temp.c_str());
    throw SigningError("cannot write " + file.string() + ": " + reason);
  }
}

void write_secret_key_file(const std::filesystem::path& file, const SecretKey& key) {
  Fd f{open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (f.fd < 0) throw SigningError("cannot create " + file.string() + ": " + errno_text());
  try {
    // The mode given to open() is narrowed by the umask only; make it exact.
    if (fchmod(f.fd, 0600) != 0) throw SigningError("cannot protect " + file.string());
    write_all(f.fd, key.data(), kSecretKeyBytes, file.string());
    if (fsync(f.fd) != 0) throw SigningError("cannot sync " + file.string() + ": " + errno_text());
  } catch (...) {
    unlink(file.c_str());
    throw;
  }
}

SecretKey read_secret_key_file(const std::filesystem::path& file) {
  Fd f{open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw SigningError("cannot open " + file.string() + ": " + errno_text());
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw SigningError(file.string() + " is not a plain file");
  }
  if ((st.st_mode & 077) != 0) {
    throw SigningError(file.string() + " is readable by others; it must be private to its owner");
  }
  if (st.st_size != static_cast<off_t>(kSecretKeyBytes)) {
    throw SigningError(file.string() + " is not a secret key (wrong size)");
  }
  SecretKey key;
  std::size_t got = 0;
  while (got < kSecretKeyBytes) {
    ssize_t n = read(f.fd, key.data() + got, kSecretKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SigningError("cannot read " + file.string());
    got += static_cast<std::size_t>(n);
  }
  return key;
}

}  // namespace tarn::signing
