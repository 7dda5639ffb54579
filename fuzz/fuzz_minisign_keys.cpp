// Key files in minisign's format: a public-key file (one key or several, for rotation), as the
// boot reads the package's key resource, and a secret-key file, as tarn-bundle reads it. Any
// text parses or says why; every public key read is written back as text that reads as the
// same key; an unencrypted secret key opens or is refused as damaged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/signing/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::signing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string why;
  const auto keys = parse_public_keys(text, &why);
  if (!keys && why.empty()) __builtin_trap();
  if (keys) {
    if (keys->empty()) __builtin_trap();
    std::string written;
    for (const PublicKey& key : *keys) written += public_key_file_text(key);
    const auto again = parse_public_keys(written);
    if (!again || *again != *keys) __builtin_trap();
  }

  why.clear();
  const auto secret = parse_secret_key_file(text, &why);
  if (!secret && why.empty()) __builtin_trap();
  // An encrypted key would cost a password derivation at the file's own (huge) price.
  if (secret && !secret->encrypted) {
    try {
      const SecretKey key = open_secret_key(*secret, "");
      (void)key.public_key();
    } catch (const SigningError&) {
    }
  }
  return 0;
}
