// A detached signature as the boot reads it beside a hot update: the .minisig parsed, its
// trusted comment read as a release statement, and the signature checked. Any input parses or
// says why; what parses keeps the format's limits, and never verifies under a key that did not
// make it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/signing/release_statement.h"
#include "tarn/signing/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::signing;
  const std::span<const std::byte> bytes(
      static_cast<const std::byte*>(static_cast<const void*>(data)), size);
  std::string why;
  const std::optional<Minisig> minisig = parse_minisig(bytes, &why);
  if (!minisig) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (minisig->trusted_comment.size() > kMaxTrustedCommentBytes) __builtin_trap();

  std::string statement_why;
  const auto statement = parse_release_statement(minisig->trusted_comment, &statement_why);
  if (!statement && statement_why.empty()) __builtin_trap();
  if (statement) {
    if (statement->release > kMaxRelease) __builtin_trap();
    // What the writer makes of a statement reads back as the same statement.
    const auto again =
        parse_release_statement(release_statement_text(statement->app, statement->release));
    if (!again || again->app != statement->app || again->release != statement->release) {
      __builtin_trap();
    }
  }

  // One key with the signature's id (the signature cannot be its), one without.
  const PublicKey same_id{minisig->key_id, {}};
  PublicKey other_id{minisig->key_id, {}};
  other_id.id[0] ^= 1;
  const Digest file_digest = digest(bytes);
  if (verify(*minisig, std::vector<PublicKey>{other_id}, file_digest) != Verdict::unknown_key) {
    __builtin_trap();
  }
  if (verify(*minisig, std::vector<PublicKey>{same_id}, file_digest) == Verdict::ok) {
    __builtin_trap();
  }
  return 0;
}
