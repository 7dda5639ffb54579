#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Publisher signatures in minisign's format: a detached <file>.minisig holding a prehashed
// Ed25519 signature (over the file's BLAKE2b-512), the signing key's id, and a trusted comment
// covered by a second, global signature. Keys and signatures made by `minisign` are read here,
// and what is made here `minisign` reads.
//
// The parsers (parse_*) are pure functions over bytes: they never throw for any input (only
// std::bad_alloc), never touch a file, and say in `why` (when given) what is wrong.
namespace tarn::signing {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kDigestBytes = 64;
// A .minisig file is four short lines; anything larger is not one.
inline constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;
// The longest trusted comment minisign writes.
inline constexpr std::size_t kMaxTrustedCommentBytes = 8192;

using KeyId = std::array<unsigned char, kKeyIdBytes>;
using Digest = std::array<unsigned char, kDigestBytes>;

// A failure that is not a verdict on a signature: an unreadable file, a wrong password.
class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, kPublicKeyBytes> key{};
  bool operator==(const PublicKey&) const = default;
};

// The secret half of a key pair, with its key id. Its bytes are wiped when it goes; it is
// never printed.
class SecretKey {
 public:
  SecretKey();
  ~SecretKey();
  SecretKey(const SecretKey& other);
  SecretKey& operator=(const SecretKey& other);

  KeyId id{};
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  PublicKey public_key() const;

 private:
  std::array<unsigned char, kSecretKeyBytes> bytes_{};
};

// A fresh key pair with a random key id.
SecretKey generate_secret_key();

// The key id as minisign prints it: the id read as a little-endian 64-bit number, in
// upper-case hexadecimal digits without leading zeros.
std::string key_id_text(const KeyId& id);

// ---- Public keys ----

// The public keys in `text`: a public-key file exactly as `minisign -G` writes it, or just its
// key lines, or several of either (for key rotation). Lines that start with
// "untrusted comment:" and blank lines are skipped; blanks and a carriage return around a key
// line are ignored. Every other line must be one base64 minisign public key. None when a line
// is not, or when no key is there at all.
std::optional<std::vector<PublicKey>> parse_public_keys(std::string_view text,
                                                        std::string* why = nullptr);
// The key line (base64) and the whole file as `minisign -G` writes it.
std::string public_key_line(const PublicKey& key);
std::string public_key_file_text(const PublicKey& key);

// ---- Signatures ----

// A parsed .minisig. Only the prehashed algorithm ("ED") is accepted; the legacy one is not.
struct Minisig {
  std::string untrusted_comment;
  KeyId key_id{};
  std::array<unsigned char, kSignatureBytes> signature{};
  std::string trusted_comment;
  std::array<unsigned char, kSignatureBytes> global_signature{};
};

std::optional<Minisig> parse_minisig(std::span<const std::byte> bytes, std::string* why = nullptr);

enum class Verdict {
  ok,
  unknown_key,    // no given key has the signature's key id
  bad_signature,  // the file's signature or the trusted comment's does not verify
};

// BLAKE2b-512 of `bytes` (what the prehashed signature signs).
Digest digest(std::span<const std::byte> bytes);
// Told what share of a file has been read, 0 to 1 (for a progress line).
using ReadProgress = std::function<void(double)>;

// The same over every byte of the open file `fd` from its start (pread; the position is left
// alone). Raises SigningError when the file cannot be read.
Digest digest_file(int fd, const ReadProgress& progress = {});

// Checks `minisig` against the file whose BLAKE2b-512 is `file_digest`, with any key in
// `keys` whose id is the signature's: the file's signature and the global signature over the
// trusted comment must both verify.
Verdict verify(const Minisig& minisig, std::span<const PublicKey> keys, const Digest& file_digest);

// The text of a .minisig for the file whose BLAKE2b-512 is `file_digest`. The comments are one
// line each: a line end in either raises SigningError.
std::string sign(const Digest& file_digest, const SecretKey& key, std::string_view trusted_comment,
                 std::string_view untrusted_comment = "signature from tarn-bundle secret key");

// ---- Secret key files ----

// A minisign secret key file, before decryption.
struct SecretKeyFile {
  bool encrypted = false;
  std::array<unsigned char, 32> salt{};
  std::uint64_t opslimit = 0;
  std::uint64_t memlimit = 0;
  // Key id, secret key and checksum, encrypted when `encrypted`.
  std::array<unsigned char, kKeyIdBytes + kSecretKeyBytes + 32> sealed{};
};

std::optional<SecretKeyFile> parse_secret_key_file(std::string_view text,
                                                   std::string* why = nullptr);
// Opens the key with `password` (ignored when the file is not encrypted). Raises SigningError
// for a wrong password or a damaged key (its checksum does not match), and for key-derivation
// costs beyond what minisign itself uses.
SecretKey open_secret_key(const SecretKeyFile& file, std::string_view password);
// The file's text; encrypted with scrypt as minisign does when `password` is given.
std::string secret_key_file_text(const SecretKey& key, const std::optional<std::string>& password);

// ---- Files ----

// Asked for the password of an encrypted secret key (from a terminal or a file); may raise
// SigningError.
using PasswordSource = std::function<std::string()>;

// Reads a secret key file, which must be a plain file that only its owner can read, and
// opens it; `password` is asked only when the key is encrypted. Raises SigningError naming
// the file and the reason.
SecretKey read_secret_key_file(const std::filesystem::path& file, const PasswordSource& password);

// Creates `file` with `text`, readable and writable by its owner only; never replaces an
// existing file, and leaves nothing behind when it fails.
void write_new_private_file(const std::filesystem::path& file, std::string_view text);
// Creates or replaces `file` with `text` atomically through the file module's writer (a new
// temporary file beside it, fsync, rename, folder fsync): a reader sees the old file or the new
// one, never a part; a leftover temporary file of an earlier writer is no obstacle.
void write_file_atomic(const std::filesystem::path& file, std::string_view text);

// Signs every byte of `file` with `key` into `signature_file` (written atomically) with the
// given trusted comment. Raises SigningError naming the file that cannot be read or written.
void sign_file(const std::filesystem::path& file, const SecretKey& key,
               std::string_view trusted_comment, const std::filesystem::path& signature_file,
               const ReadProgress& progress = {});

}  // namespace tarn::signing
