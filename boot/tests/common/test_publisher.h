#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tarn/signing/signing.h"

namespace tarn::boot::testing {

// A publisher made for one test: a fresh key pair, held in memory only. Its public key file is
// the text an app package's "CodeSigningKey" resource holds; its secret key signs files as the
// publisher's tools do, in minisign's format, with a release statement for `app_version`.
class TestPublisher {
 public:
  explicit TestPublisher(std::string app_version = "")
      : key_(signing::generate_secret_key()), app_version_(std::move(app_version)) {}

  // The public key file, as `minisign -G` writes it.
  std::string public_key_text() const { return signing::public_key_file_text(key_.public_key()); }
  const signing::SecretKey& secret_key() const { return key_; }
  // Writes <file>.minisig beside `file`, signed for this publisher's app version.
  void sign(const std::filesystem::path& file, std::uint64_t release = 0) const;
  // The same for another app version.
  void sign_for(const std::filesystem::path& file, std::string_view app_version,
                std::uint64_t release) const;

 private:
  signing::SecretKey key_;
  std::string app_version_;
};

// <file>.minisig
std::filesystem::path signature_file(const std::filesystem::path& file);

}  // namespace tarn::boot::testing
