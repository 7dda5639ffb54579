// The publisher's files: secret keys, public keys and signatures on disk.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "sodium_init.h"
#include "tarn/files/atomic_file.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/signing/signing.h"

namespace tarn::signing {
namespace {

// A secret key file is two short lines.
constexpr off_t kMaxSecretKeyFileBytes = 4096;

// Reads errno at the moment of the call, so nothing that may change errno should come between the
// failure and this.
std::string errno_text() {
  return std::strerror(errno);
}

// The signing library's words for a file that cannot be used.
[[noreturn]] void raise_open_failure(const std::filesystem::path& file,
                                     const files::FileError& error) {
  // Only an error of the system kind is worded through its error number; the other kinds are
  // reported as not being a plain file.
  if (error.kind() == files::FileError::Kind::system) {
    throw SigningError("cannot open " + file.string() + ": " + std::strerror(error.error()));
  }
  throw SigningError(file.string() + " is not a plain file");
}

files::Descriptor open_plain_file(const std::filesystem::path& file) {
  try {
    return files::open_for_reading(file);
  } catch (const files::FileError& error) {
    raise_open_failure(file, error);
  }
}

void write_through_module(const std::filesystem::path& file, std::string_view text,
                          const files::WriteOptions& options) {
  try {
    files::write_atomic(file, text, options);
  } catch (const files::FileError& error) {
    // A name already taken gets words of its own together with the path. For other failures the
    // error's own text is passed on alone.
    const std::string reason =
        error.error() == EEXIST ? std::string("it exists already") : std::string(error.what());
    throw SigningError(error.error() == EEXIST ? "cannot create " + file.string() + ": " + reason
                                               : reason);
  }
}

}  // namespace

// Reads from offset 0 with pread(), so the descriptor's own position neither matters nor moves.
// The result equals digest() of the same bytes, without holding the file in memory.
Digest digest_file(int fd, const ReadProgress& progress) {
  ensure_sodium();
  struct stat st {};
  // Serves only the progress report. When it is 0, for an empty file or a failed fstat(), no
  // progress is reported and nothing is divided by zero.
  const double size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) : 0;
  Digest out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      // A signal interrupted the read before any data came; the offset is unchanged, so the same
      // piece is read again.
      if (errno == EINTR) continue;
      throw SigningError("cannot read the file: " + errno_text());
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    offset += n;
    // With full reads of 65536 bytes, a file of 131072 bytes reports 0.5 and then 1.
    if (progress && size > 0) progress(static_cast<double>(offset) / size);
  }
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

SecretKey read_secret_key_file(const std::filesystem::path& file, const PasswordSource& password) {
  const files::Descriptor f = open_plain_file(file);
  struct stat st {};
  // Asks the open descriptor and not the path, so that type, size and mode belong to the very file
  // that is read below.
  if (fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw SigningError(file.string() + " is not a plain file");
  }
  if (st.st_size > kMaxSecretKeyFileBytes) {
    throw SigningError(file.string() + " is not a minisign secret key (too large)");
  }
  std::string text(static_cast<std::size_t>(kMaxSecretKeyFileBytes) + 1, '\0');
  std::size_t got = 0;
  try {
    got = files::read_at(f, 0, std::as_writable_bytes(std::span(text.data(), text.size())), file);
  } catch (const files::FileError& error) {
    throw SigningError("cannot read " + file.string() + ": " + std::strerror(error.error()));
  }
  text.resize(got);
  // The public half, which anyone may read, is the usual slip: it gets its own words, before
  // the mode check that would otherwise ask to make it private.
  if (parse_public_keys(text)) {
    // A secret key does not end up here, since its blob is longer than a public key's and
    // parse_public_keys() refuses it.
    throw SigningError(file.string() +
                       " is a public key (what the app's CodeSigningKey resource holds); "
                       "signing needs the secret key file that keygen wrote beside it");
  }
  // 077 covers all rights of group and others: 0600 leaves 0 and passes, 0640 leaves 040 and is
  // refused.
  if ((st.st_mode & 077) != 0) {
    sodium_memzero(text.data(), text.size());
    throw SigningError(file.string() +
                       " can be read by others; a secret key must be private to its owner "
                       "(chmod 600)");
  }
  std::string why;
  const std::optional<SecretKeyFile> parsed = parse_secret_key_file(text, &why);
  // Wiped before the result is looked at, so that the refusal below leaves no key text behind
  // either.
  sodium_memzero(text.data(), text.size());
  if (!parsed) throw SigningError(file.string() + ": " + why);
  std::string secret_password;
  if (parsed->encrypted) {
    // The password is asked for only when the key needs one, and after the checks above have
    // passed. For an unencrypted key the empty text goes along unread.
    if (!password) throw SigningError(file.string() + " is encrypted and no password was given");
    secret_password = password();
  }
  try {
    SecretKey key = open_secret_key(*parsed, secret_password);
    sodium_memzero(secret_password.data(), secret_password.size());
    return key;
  } catch (const SigningError& e) {
    // The password is wiped on this path as on the successful one. The new error adds the path,
    // which open_secret_key() does not know.
    sodium_memzero(secret_password.data(), secret_password.size());
    throw SigningError(file.string() + ": " + e.what());
  }
}

// The exact mode 0600 is one that read_secret_key_file() accepts.
void write_new_private_file(const std::filesystem::path& file, std::string_view text) {
  // Never replaces: an existing key (or anything at its name) stays, and the write fails.
  write_through_module(
      file, text,
      {.mode = 0600, .mode_rule = files::ModeRule::exact, .replace = files::Replace::no});
}

void write_file_atomic(const std::filesystem::path& file, std::string_view text) {
  // Meant for text that others may read: a secret key written this way would be refused on
  // reading, as 0644 & 077 is 044. The rule for an existing file is left at the default of
  // WriteOptions.
  write_through_module(file, text, {.mode = 0644, .mode_rule = files::ModeRule::exact});
}

void sign_file(const std::filesystem::path& file, const SecretKey& key,
               std::string_view trusted_comment, const std::filesystem::path& signature_file,
               const ReadProgress& progress) {
  const files::Descriptor f = open_plain_file(file);
  Digest file_digest;
  try {
    file_digest = digest_file(f.get(), progress);
  } catch (const SigningError& e) {
    // digest_file() sees only a descriptor, so the path is added here.
    throw SigningError(file.string() + ": " + e.what());
  }
  // The signature is complete before the write begins, so a failure in reading or signing leaves
  // signature_file as it was.
  write_file_atomic(signature_file, sign(file_digest, key, trusted_comment));
}

}  // namespace tarn::signing
