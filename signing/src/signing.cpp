/*
 * Makes, reads and checks minisign keys and signatures with libsodium. Reading splits a text into
 * lines, decodes base64 into a blob of fixed size and copies the fields out by offset; writing
 * goes the same way backwards. A signature is made over a file's digest, and a second, global one
 * covers the first together with the trusted comment. The parsers refuse by nullopt with a reason,
 * while signing and opening or sealing a key throw SigningError. The code that needs libsodium
 * calls ensure_sodium() first, which initialises it once per process.
 */
#include "tarn/signing/signing.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sodium_init.h"

namespace tarn::signing {
namespace {

// Algorithm tags, as minisign writes them.
constexpr unsigned char kKeyAlgorithm[2] = {'E', 'd'};
// Differs from the key tag only in the case of the second letter. sign() writes it and
// parse_minisig() accepts no other.
constexpr unsigned char kPrehashedAlgorithm[2] = {'E', 'D'};
constexpr unsigned char kScryptAlgorithm[2] = {'S', 'c'};
// Stands where the scrypt tag would when a key is stored without a password.
constexpr unsigned char kNoKdf[2] = {0, 0};
constexpr unsigned char kChecksumAlgorithm[2] = {'B', '2'};

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

constexpr std::size_t kPublicKeyBlob = 2 + kKeyIdBytes + kPublicKeyBytes;
constexpr std::size_t kSignatureBlob = 2 + kKeyIdBytes + kSignatureBytes;
// In order: the key, derivation and checksum tags, the salt (32), the two scrypt costs (8 each),
// then the sealed part of key id, secret key and checksum (32). The fields after the tags
// therefore start at 6, 38, 46 and 54.
constexpr std::size_t kSecretKeyBlob = 2 + 2 + 2 + 32 + 8 + 8 + kKeyIdBytes + kSecretKeyBytes + 32;

void say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// Standard base64 with padding, the whole text and nothing else.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  ensure_sodium();
  // Four characters give at most three bytes, and the extra three cover a remainder and keep the
  // buffer from being empty.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, sodium_base642bin() stops at the first foreign character and still
  // reports success. Comparing `end` with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string to_base64(const unsigned char* data, std::size_t size) {
  // The encoded length counts the closing NUL, which the resize below cuts off again.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string_view trim(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

// The lines of `text`, split at '\n', each without a trailing '\r'. A line end at the very
// end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a further '\n' this is npos, and substr() then takes all that is left. The text
    // "a\r\nb" gives "a" and "b", both as views into the caller's text.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t value = 0;
  // Starts at the highest byte, so the result does not depend on the machine's own byte order: the
  // bytes 01 02 and six zeros give 0x0201 = 513.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The inverse of load_le64(), lowest byte first.
void store_le64(unsigned char* p, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// minisign's checksum of a secret key: BLAKE2b-256 of the algorithm, the key id and the key.
std::array<unsigned char, 32> key_checksum(const KeyId& id, const unsigned char* secret) {
  std::array<unsigned char, 32> sum{};
  crypto_generichash_state state;
  // A null key of length 0 asks for the plain, unkeyed hash.
  crypto_generichash_init(&state, nullptr, 0, sum.size());
  // The order of these updates is part of the format, as the hash sees one run of bytes.
  crypto_generichash_update(&state, kKeyAlgorithm, 2);
  crypto_generichash_update(&state, id.data(), id.size());
  crypto_generichash_update(&state, secret, kSecretKeyBytes);
  crypto_generichash_final(&state, sum.data(), sum.size());
  return sum;
}

// The scrypt key stream that seals a secret key under a password.
std::vector<unsigned char> key_stream(std::string_view password, const SecretKeyFile& file) {
  // As long as the sealed part, which is XORed with it. The same password, salt and costs give the
  // same stream, so sealing and opening both use this function.
  std::vector<unsigned char> stream(file.sealed.size());
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                         password.size(), file.salt.data(), file.opslimit,
                                         static_cast<std::size_t>(file.memlimit)) != 0) {
    throw SigningError("cannot derive the key from the password (out of memory?)");
  }
  return stream;
}

}  // namespace

void ensure_sodium() {
  static std::once_flag once;
  static int status = 0;
  // sodium_init() gives 0 at first, 1 if it had run already and a negative value on failure. The
  // status is kept, so each call after a failure throws as well.
  std::call_once(once, [] { status = sodium_init(); });
  if (status < 0) throw SigningError("libsodium could not be initialised");
}

SecretKey::SecretKey() = default;
SecretKey::~SecretKey() {
  // An ordinary memset just before the object goes away could be optimised out; sodium_memzero()
  // is not. Copies hold the key bytes too, and each wipes its own here.
  sodium_memzero(bytes_.data(), bytes_.size());
}
SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

PublicKey SecretKey::public_key() const {
  PublicKey key;
  key.id = id;
  // libsodium's secret key is the seed followed by the public key.
  std::memcpy(key.key.data(), bytes_.data() + 32, kPublicKeyBytes);
  return key;
}

SecretKey generate_secret_key() {
  ensure_sodium();
  SecretKey secret;
  // crypto_sign_keypair() must have a place for the public half, but it also stores it in the
  // secret key, where public_key() finds it.
  std::array<unsigned char, kPublicKeyBytes> unused{};
  crypto_sign_keypair(unused.data(), secret.data());
  // The id is random and not derived from the key. It tells verify() which keys to try and proves
  // nothing by itself.
  randombytes_buf(secret.id.data(), secret.id.size());
  return secret;
}

std::string key_id_text(const KeyId& id) {
  // Room for 16 hexadecimal digits and the closing NUL. The format does not pad, so an id whose
  // highest byte is zero gives a shorter text.
  char text[17];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(load_le64(id.data())));
  return text;
}

// One bad line refuses the whole text, so a caller never gets part of a list. The result holds at
// least one key.
std::optional<std::vector<PublicKey>> parse_public_keys(std::string_view text, std::string* why) {
  std::vector<PublicKey> keys;
  std::size_t number = 0;
  for (std::string_view raw : lines_of(text)) {
    // Blank and comment lines count as well, so that the number in a message is the line's place
    // in the text.
    ++number;
    const std::string_view line = trim(raw);
    // The comment is looked for in the untrimmed line, so it has to start in the first column.
    if (line.empty() || raw.starts_with("untrusted comment:")) continue;
    const auto blob = from_base64(line);
    // The size is checked before the tag, so that the comparison does not read past a short blob.
    if (!blob || blob->size() != kPublicKeyBlob ||
        !std::equal(kKeyAlgorithm, kKeyAlgorithm + 2, blob->begin())) {
      say(why, "line " + std::to_string(number) + " is not a minisign public key");
      return std::nullopt;
    }
    PublicKey key;
    std::copy_n(blob->begin() + 2, kKeyIdBytes, key.id.begin());
    std::copy_n(blob->begin() + 2 + kKeyIdBytes, kPublicKeyBytes, key.key.begin());
    keys.push_back(key);
  }
  if (keys.empty()) {
    say(why, "no public key");
    return std::nullopt;
  }
  return keys;
}

// Lays out the same blob that parse_public_keys() takes apart: tag, key id, key.
std::string public_key_line(const PublicKey& key) {
  std::array<unsigned char, kPublicKeyBlob> blob{};
  std::copy_n(kKeyAlgorithm, 2, blob.begin());
  std::copy(key.id.begin(), key.id.end(), blob.begin() + 2);
  std::copy(key.key.begin(), key.key.end(), blob.begin() + 2 + kKeyIdBytes);
  return to_base64(blob.data(), blob.size());
}

std::string public_key_file_text(const PublicKey& key) {
  return std::string(kUntrustedPrefix) + "minisign public key " + key_id_text(key.id) + "\n" +
         public_key_line(key) + "\n";
}

std::optional<Minisig> parse_minisig(std::span<const std::byte> bytes, std::string* why) {
  if (bytes.size() > kMaxSignatureFileBytes) {
    say(why, "larger than " + std::to_string(kMaxSignatureFileBytes) + " bytes");
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find('\0') != std::string_view::npos) {
    say(why, "holds a NUL byte");
    return std::nullopt;
  }
  // Blank lines after the fourth are dropped below. The fourth itself is kept even when blank, and
  // then fails as a global signature.
  std::vector<std::string_view> lines = lines_of(text);
  while (lines.size() > 4 && trim(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 4) {
    say(why, "not the four lines of a minisign signature");
    return std::nullopt;
  }
  Minisig sig;
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    say(why, "line 1 is not an untrusted comment");
    return std::nullopt;
  }
  sig.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
  const auto blob = from_base64(trim(lines[1]));
  if (!blob || blob->size() != kSignatureBlob) {
    say(why, "line 2 is not a minisign signature");
    return std::nullopt;
  }
  // minisign's other tag marks a signature over the file's own bytes. verify() is given only a
  // digest and could not check such a one.
  if (!std::equal(kPrehashedAlgorithm, kPrehashedAlgorithm + 2, blob->begin())) {
    say(why, "the signature is not of the prehashed algorithm (ED)");
    return std::nullopt;
  }
  std::copy_n(blob->begin() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(blob->begin() + 2 + kKeyIdBytes, kSignatureBytes, sig.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) {
    say(why, "line 3 is not a trusted comment");
    return std::nullopt;
  }
  // Not trimmed, because the global signature covers the comment byte for byte and a lost blank
  // would make it fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (sig.trusted_comment.size() > kMaxTrustedCommentBytes) {
    say(why, "the trusted comment is too long");
    return std::nullopt;
  }
  const auto global = from_base64(trim(lines[3]));
  if (!global || global->size() != kSignatureBytes) {
    say(why, "line 4 is not a global signature");
    return std::nullopt;
  }
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Digest digest(std::span<const std::byte> bytes) {
  ensure_sodium();
  Digest out{};
  crypto_generichash_state state;
  // The output length is a parameter of BLAKE2b, so a shorter digest would be another hash and not
  // a prefix of this one.
  crypto_generichash_init(&state, nullptr, 0, out.size());
  // In pieces, so that no length overflows the API's counts.
  constexpr std::size_t kPiece = 1 << 20;
  // Pieces of 1 MiB: 2.5 MiB takes three updates, the last of half a piece. Empty input takes none
  // and gives the hash of no bytes. Where the cuts fall does not change the result.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data() + at), n);
  }
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// `ok` needs both signatures to hold under one and the same key. `unknown_key` means that no given
// key has the signature's id, which is also the answer for an empty list.
Verdict verify(const Minisig& minisig, std::span<const PublicKey> keys, const Digest& file_digest) {
  ensure_sodium();
  bool known = false;
  for (const PublicKey& key : keys) {
    if (key.id != minisig.key_id) continue;
    known = true;
    if (crypto_sign_verify_detached(minisig.signature.data(), file_digest.data(),
                                    file_digest.size(), key.key.data()) != 0) {
      // Another key may carry the same id, so a failure here moves on to the next key instead of
      // ending the search.
      continue;
    }
    // The message of the global signature is the first signature followed by the trusted comment,
    // built just as sign() builds it. This ties the comment to this one signature.
    std::vector<unsigned char> global(minisig.signature.begin(), minisig.signature.end());
    global.insert(global.end(), minisig.trusted_comment.begin(), minisig.trusted_comment.end());
    if (crypto_sign_verify_detached(minisig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) == 0) {
      return Verdict::ok;
    }
  }
  return known ? Verdict::bad_signature : Verdict::unknown_key;
}

std::string sign(const Digest& file_digest, const SecretKey& key, std::string_view trusted_comment,
                 std::string_view untrusted_comment) {
  ensure_sodium();
  const auto one_line = [](std::string_view text) {
    // The explicit length 3 brings the NUL into the set; as a plain literal the set would end
    // before it. A line break inside a comment would shift the lines that parse_minisig() counts.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  if (!one_line(trusted_comment) || !one_line(untrusted_comment)) {
    throw SigningError("a signature comment must be one line");
  }
  // The same limit as in parse_minisig(), which would otherwise refuse the result.
  if (trusted_comment.size() > kMaxTrustedCommentBytes) {
    throw SigningError("the trusted comment is longer than " +
                       std::to_string(kMaxTrustedCommentBytes) + " bytes");
  }
  std::array<unsigned char, kSignatureBlob> blob{};
  std::copy_n(kPrehashedAlgorithm, 2, blob.begin());
  std::copy(key.id.begin(), key.id.end(), blob.begin() + 2);
  // Points into the blob, so the signature is written straight to its place behind the tag and the
  // key id.
  unsigned char* signature = blob.data() + 2 + kKeyIdBytes;
  crypto_sign_detached(signature, nullptr, file_digest.data(), file_digest.size(), key.data());
  // Can only be built once the first signature exists, as it starts with those bytes.
  std::vector<unsigned char> global_message(signature, signature + kSignatureBytes);
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<unsigned char, kSignatureBytes> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       key.data());
  std::string text;
  text += kUntrustedPrefix;
  text += untrusted_comment;
  text += '\n';
  text += to_base64(blob.data(), blob.size());
  text += '\n';
  text += kTrustedPrefix;
  text += trusted_comment;
  text += '\n';
  text += to_base64(global.data(), global.size());
  text += '\n';
  return text;
}

// Only takes the file apart. The key stays sealed in the result, and whether the password or the
// checksum fits is for open_secret_key() to find out.
std::optional<SecretKeyFile> parse_secret_key_file(std::string_view text, std::string* why) {
  std::vector<std::string_view> lines = lines_of(text);
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    say(why, "not the two lines of a minisign secret key");
    return std::nullopt;
  }
  const auto blob = from_base64(trim(lines[1]));
  // Both kinds of key file have two lines and start with the same tag, so the size of the blob
  // tells them apart. This comes before the general size check to give the mix-up its own message.
  if (blob && blob->size() == kPublicKeyBlob) {
    say(why, "this is a minisign public key, not a secret key");
    return std::nullopt;
  }
  if (!blob || blob->size() != kSecretKeyBlob) {
    say(why, "line 2 is not a minisign secret key");
    return std::nullopt;
  }
  const unsigned char* p = blob->data();
  if (!std::equal(kKeyAlgorithm, kKeyAlgorithm + 2, p) ||
      !std::equal(kChecksumAlgorithm, kChecksumAlgorithm + 2, p + 4)) {
    say(why, "not an Ed25519 minisign secret key");
    return std::nullopt;
  }
  SecretKeyFile file;
  // The derivation tag decides whether a password is needed. The salt and the costs are read in
  // either case, but used only for an encrypted key.
  if (std::equal(kScryptAlgorithm, kScryptAlgorithm + 2, p + 2)) {
    file.encrypted = true;
  } else if (!std::equal(kNoKdf, kNoKdf + 2, p + 2)) {
    say(why, "the key is sealed with an unknown algorithm");
    return std::nullopt;
  }
  // Offsets as laid out in kSecretKeyBlob: 6 + 32 = 38, 38 + 8 = 46, 46 + 8 = 54.
  std::copy_n(p + 6, file.salt.size(), file.salt.begin());
  file.opslimit = load_le64(p + 38);
  file.memlimit = load_le64(p + 46);
  std::copy_n(p + 54, file.sealed.size(), file.sealed.begin());
  return file;
}

SecretKey open_secret_key(const SecretKeyFile& file, std::string_view password) {
  ensure_sodium();
  std::array<unsigned char, std::tuple_size_v<decltype(file.sealed)>> plain = file.sealed;
  if (file.encrypted) {
    // minisign's own costs are the "sensitive" ones; a file asking for more would only make
    // this take longer or fail for memory, so it is refused.
    if (file.opslimit > crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE * 4 ||
        file.memlimit > crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE * 2) {
      throw SigningError("the key's password derivation asks for more than minisign uses");
    }
    std::vector<unsigned char> stream = key_stream(password, file);
    // A wrong password raises no error here; it only leaves wrong bytes, which the checksum below
    // finds out.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  SecretKey key;
  std::copy_n(plain.begin(), kKeyIdBytes, key.id.begin());
  std::copy_n(plain.begin() + kKeyIdBytes, kSecretKeyBytes, key.data());
  const std::array<unsigned char, 32> sum = key_checksum(key.id, key.data());
  // Points into `plain`, so it must be used before `plain` is wiped.
  const unsigned char* stored = plain.data() + kKeyIdBytes + kSecretKeyBytes;
  // sodium_memcmp() takes the same time wherever the bytes differ.
  bool matches = sodium_memcmp(sum.data(), stored, sum.size()) == 0;
  if (!file.encrypted) {
    // minisign leaves the checksum of an unencrypted key zero; the key's own halves must
    // still agree (the public half is the one its seed makes).
    std::array<unsigned char, kPublicKeyBytes> derived{};
    std::array<unsigned char, kSecretKeyBytes> again{};
    // The first 32 bytes of the secret key are the seed, from which the public half is made
    // afresh.
    crypto_sign_seed_keypair(derived.data(), again.data(), key.data());
    // An all-zero checksum is let through only on this unencrypted path, and the two halves must
    // agree in any case.
    matches = (matches || sodium_is_zero(stored, sum.size()) == 1) &&
              sodium_memcmp(derived.data(), key.data() + 32, derived.size()) == 0;
    sodium_memzero(again.data(), again.size());
  }
  // Wiped before the throw below, so that success and failure both leave it cleared. On the throw
  // `key` is wiped by its destructor.
  sodium_memzero(plain.data(), plain.size());
  if (!matches) {
    throw SigningError(file.encrypted ? "wrong password, or the secret key is damaged"
                                      : "the secret key is damaged (its checksum does not match)");
  }
  return key;
}

// No password at all writes an unsealed key, while an empty one still seals it.
std::string secret_key_file_text(const SecretKey& key, const std::optional<std::string>& password) {
  ensure_sodium();
  SecretKeyFile file;
  file.encrypted = password.has_value();
  std::copy(key.id.begin(), key.id.end(), file.sealed.begin());
  std::copy_n(key.data(), kSecretKeyBytes, file.sealed.begin() + kKeyIdBytes);
  if (file.encrypted) {
    // As minisign does: only a sealed key carries its checksum.
    const std::array<unsigned char, 32> sum = key_checksum(key.id, key.data());
    std::copy(sum.begin(), sum.end(), file.sealed.begin() + kKeyIdBytes + kSecretKeyBytes);
    randombytes_buf(file.salt.data(), file.salt.size());
    file.opslimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
    file.memlimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
    // The salt and the costs must be set by now, since key_stream() reads them from `file`. The
    // checksum must be in place too, as it is sealed along with the key.
    std::vector<unsigned char> stream = key_stream(*password, file);
    for (std::size_t i = 0; i < file.sealed.size(); ++i) file.sealed[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  std::array<unsigned char, kSecretKeyBlob> blob{};
  unsigned char* p = blob.data();
  // The tags go to 0, 2 and 4, where parse_secret_key_file() looks for them.
  std::copy_n(kKeyAlgorithm, 2, p);
  std::copy_n(file.encrypted ? kScryptAlgorithm : kNoKdf, 2, p + 2);
  std::copy_n(kChecksumAlgorithm, 2, p + 4);
  std::copy(file.salt.begin(), file.salt.end(), p + 6);
  store_le64(p + 38, file.opslimit);
  store_le64(p + 46, file.memlimit);
  std::copy(file.sealed.begin(), file.sealed.end(), p + 54);
  std::string text = "untrusted comment: minisign encrypted secret key\n" +
                     to_base64(blob.data(), blob.size()) + "\n";
  // Both buffers held key bytes, in the clear when there is no password.
  sodium_memzero(blob.data(), blob.size());
  sodium_memzero(file.sealed.data(), file.sealed.size());
  return text;
}

}  // namespace tarn::signing
