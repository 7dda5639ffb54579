#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/engine/bundle.h"
#include "tarn/engine/text.h"
#include "tarn/runtime/check_ahead.h"
#include "tarn/signing/entry_index.h"

namespace tarn::boot {

// A write-root code bundle's entry index whose signature verified: what every entry of the
// archive must be. The bundle is read in place, each entry into its own buffer, and no entry's
// bytes go anywhere before vouch() (or the gate, on a check thread) has compared them with the
// index; so whatever happens to the file while the boot runs, only signed bytes load.
class SignedEntries {
 public:
  explicit SignedEntries(std::vector<signing::IndexedEntry> entries);

  // Why the archive's directory is not the one the index lists, in words; none when it is:
  // the same names, each once, each declaring the size the index gives.
  std::optional<std::string> directory_mismatch(
      const std::vector<engine::BundleEntryInfo>& directory) const;

  // Whether the entry `name`, as read with the cap `cap`, is the signed one: its bytes have the
  // index's size and digest. An entry whose bytes are absent passes only when the index's size
  // is over `cap` (the read refused it for its size, as it would any bundle's); any other failed
  // read means the file is no longer what was signed. A failure is noted (refusal()).
  bool vouch(const engine::Text& name, const std::optional<std::vector<std::byte>>& bytes,
             std::uint64_t cap);
  // Notes that the entry `name` was not the signed one (its gate failed on a check thread).
  void note_mismatch(const engine::Text& name);
  // What the first entry that was not the signed one was, for the refusal's reason.
  const std::optional<std::string>& refusal() const { return refusal_; }

  // The same comparison for a check thread, with the bytes of the entry `name`; it holds a
  // share of this index's entry, so it may outlive the caller.
  runtime::BytesGate gate(const engine::Text& name) const;

 private:
  using Entries = std::map<engine::Text, std::shared_ptr<const signing::IndexedEntry>>;
  Entries entries_;
  std::optional<std::string> refusal_;
};

}  // namespace tarn::boot
