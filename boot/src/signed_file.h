#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tarn/engine/text.h"

namespace tarn::boot {

// The built-in resource that holds the publisher's public key: 64 hexadecimal digits.
inline constexpr engine::TextView kCodeSigningKeyResource = u"CodeSigningKey";

// A file under the write root that carries a valid publisher signature in <path>.sig.
// Code that arrives after install (the game's updater writes it, and so can anyone who gets
// at the app's storage) runs only in this form. The file is opened once and checked through
// that descriptor, and every later read uses the same descriptor, so the file that was
// checked is the file that is used: swapping it afterwards changes nothing.
class SignedFile {
 public:
  // None when there is no key resource, the key text is not 64 hexadecimal digits, the file
  // or its signature is missing or unreadable, or the signature does not verify.
  static std::optional<SignedFile> open(const engine::Text& path);

  SignedFile(SignedFile&& other) noexcept;
  SignedFile& operator=(SignedFile&& other) = delete;
  SignedFile(const SignedFile&) = delete;
  ~SignedFile();

  int fd() const { return fd_; }
  const engine::Text& path() const { return path_; }
  // The whole file, read through the checked descriptor. Raises engine::IoFault.
  std::vector<std::byte> read_all() const;

 private:
  SignedFile(int fd, engine::Text path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  engine::Text path_;
};

}  // namespace tarn::boot
