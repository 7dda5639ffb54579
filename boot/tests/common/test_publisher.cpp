/*
 * Signs files for tests: both signing calls end in sign_for, which puts the app version and
 * release into the signed statement.
 */
#include "test_publisher.h"

#include "tarn/signing/release_statement.h"

namespace tarn::boot::testing {

void TestPublisher::sign(const std::filesystem::path& file, std::uint64_t release) const {
  sign_for(file, app_version_, release);
}

void TestPublisher::sign_for(const std::filesystem::path& file, std::string_view app_version,
                             std::uint64_t release) const {
  signing::sign_file(file, key_, signing::release_statement_text(app_version, release),
                     signature_file(file));
}

std::filesystem::path signature_file(const std::filesystem::path& file) {
  std::filesystem::path sig = file;
  // Appends to the whole name instead of replacing the extension: code.bundle gives
  // code.bundle.minisig.
  sig += ".minisig";
  return sig;
}

}  // namespace tarn::boot::testing
