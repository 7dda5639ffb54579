#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tarn/engine/text.h"
#include "tarn/signing/signing.h"

namespace tarn::boot {

// The built-in resource that holds the publisher's public key: 64 hexadecimal digits.
inline constexpr engine::TextView kCodeSigningKeyResource = u"CodeSigningKey";
// A file's signature lives beside it, under its name with this ending.
inline constexpr engine::TextView kSignatureSuffix = u".sig";

// The publisher's public key; none when the resource is missing or its whole text is not
// exactly 64 hexadecimal digits (nothing is trimmed).
std::optional<signing::PublicKey> code_signing_key();

// A file under the write root that carries a valid publisher signature in <path>.sig.
// Code that arrives after install (the game's updater writes it, and so can anyone who gets
// at the app's storage) runs only in this form. The file is opened once and checked through
// that descriptor, and every later read uses the same descriptor, so the file that was
// checked is the file that is used: renaming another file over the path afterwards changes
// nothing. The check streams the file; nothing holds it whole.
class SignedFile {
 public:
  // None when there is no key, the file is missing or not a plain file, its signature is
  // missing or not 64 bytes, or the signature does not verify over every byte of the file.
  // A pipe or device in the file's place is refused without waiting on it.
  static std::optional<SignedFile> open(const engine::Text& path);

  SignedFile(SignedFile&& other) noexcept;
  SignedFile& operator=(SignedFile&& other) = delete;
  SignedFile(const SignedFile&) = delete;
  ~SignedFile();

  // The checked descriptor; it stays open as long as this object.
  int fd() const { return fd_; }
  const engine::Text& path() const { return path_; }

 private:
  SignedFile(int fd, engine::Text path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  engine::Text path_;
};

// The whole file at `path`, read once into memory through one descriptor and checked there
// against <path>.sig, for content that is used as one buffer anyway (a loose module): the
// bytes returned are the very bytes that verified. None in the cases of SignedFile::open, and
// for a file of more than 1 GiB (no module image is that large).
// Raises engine::IoFault when the file opened but cannot be read.
std::optional<std::vector<std::byte>> read_signed(const engine::Text& path);

// True when `signature` (a signature file's content) is the publisher's signature of `bytes`.
bool publisher_signed(std::span<const std::byte> bytes, std::span<const std::byte> signature);

}  // namespace tarn::boot
