#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// Publisher signatures over whole files: Ed25519 in its pre-hashed form (Ed25519ph), the form
// that can be checked while the file streams through, so no file is ever held in memory whole.
namespace tarn::signing {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using Signature = std::array<unsigned char, kSignatureBytes>;

// A signing failure that is not a verdict on a signature (an unreadable file, no randomness).
class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The secret half of a key pair. Its bytes are wiped when it goes; it is never printed.
class SecretKey {
 public:
  SecretKey();
  ~SecretKey();
  SecretKey(const SecretKey& other);
  SecretKey& operator=(const SecretKey& other);
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kSecretKeyBytes> bytes_{};
};

struct KeyPair {
  PublicKey public_key;
  SecretKey secret_key;
};

KeyPair generate_key_pair();

// The public key as the publisher ships it: exactly 64 hexadecimal digits (either case),
// nothing before or after. Anything else is none.
std::optional<PublicKey> parse_public_key(std::u16string_view hex);
std::optional<PublicKey> parse_public_key(std::string_view hex);
std::string to_hex(const PublicKey& key);

// Signs / verifies every byte of the open file `fd`, read from its start with pread (the
// descriptor's own position is left alone). verify() is false for any mismatch and for a read
// error; sign() raises SigningError when the file cannot be read.
Signature sign(int fd, const SecretKey& key);
bool verify(int fd, const Signature& signature, const PublicKey& key);
// The same check over bytes already in memory; a signature made over a file verifies over its
// bytes. For data that must be held whole anyway: the bytes checked are the bytes then used.
bool verify(std::span<const std::byte> bytes, const Signature& signature, const PublicKey& key);

// The signature in `bytes`, which must be exactly the 64 signature bytes; none otherwise.
std::optional<Signature> parse_signature(std::span<const std::byte> bytes);

// A signature file holds the 64 signature bytes and nothing else; none when it is missing, not
// a plain file, or of another size. A pipe or device in its place is refused without waiting
// on it.
std::optional<Signature> read_signature_file(const std::filesystem::path& file);
// Written atomically (a temporary file beside it, then a rename).
void write_signature_file(const std::filesystem::path& file, const Signature& signature);

// The secret key file: the 64 key bytes, created readable and writable by its owner only.
// Refuses to replace an existing file.
void write_secret_key_file(const std::filesystem::path& file, const SecretKey& key);
// Raises SigningError naming the file when it is missing, of the wrong size, or readable by
// anyone but its owner.
SecretKey read_secret_key_file(const std::filesystem::path& file);

}  // namespace tarn::signing
