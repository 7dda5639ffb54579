#pragma once

#include <filesystem>
#include <string>

#include "tarn/signing/signing.h"

namespace tarn::boot::testing {

// A publisher made for one test: a fresh key pair, held in memory only. Its public key is the
// text an app package's "CodeSigningKey" resource holds; its secret key signs files as the
// publisher's tools do.
class TestPublisher {
 public:
  TestPublisher() : keys_(signing::generate_key_pair()) {}

  // The public key as 64 hexadecimal digits, no line end.
  std::string public_key_hex() const { return signing::to_hex(keys_.public_key); }
  // The signature of every byte of `file`.
  signing::Signature signature_of(const std::filesystem::path& file) const;
  // Writes <file>.sig beside `file`.
  void sign(const std::filesystem::path& file) const;

 private:
  signing::KeyPair keys_;
};

// <file>.sig
std::filesystem::path signature_file(const std::filesystem::path& file);

}  // namespace tarn::boot::testing
