#include "signed_entries.h"

#include <set>
#include <utility>

#include "tarn/signing/signing.h"

namespace tarn::boot {
namespace {

bool same_bytes(const signing::IndexedEntry& entry, std::span<const std::byte> bytes) {
  return bytes.size() == entry.size && signing::digest(bytes) == entry.digest;
}

}  // namespace

SignedEntries::SignedEntries(std::vector<signing::IndexedEntry> entries) {
  for (signing::IndexedEntry& entry : entries) {
    engine::Text name = engine::from_utf8(entry.name);
    entries_.emplace(std::move(name),
                     std::make_shared<const signing::IndexedEntry>(std::move(entry)));
  }
}

std::optional<std::string> SignedEntries::directory_mismatch(
    const std::vector<engine::BundleEntryInfo>& directory) const {
  std::set<engine::Text> seen;
  for (const engine::BundleEntryInfo& info : directory) {
    const std::string shown = "\"" + engine::to_utf8(info.name) + "\"";
    const auto entry = entries_.find(info.name);
    if (entry == entries_.end()) return "its entry " + shown + " is not in its entry index";
    if (!seen.insert(info.name).second) return "it holds the entry " + shown + " twice";
    if (info.size != entry->second->size) {
      return "its entry " + shown + " declares " + std::to_string(info.size) +
             " bytes, and its entry index gives " + std::to_string(entry->second->size);
    }
  }
  for (const auto& [name, entry] : entries_) {
    if (!seen.contains(name)) {
      return "its entry index lists \"" + entry->name + "\", which it does not hold";
    }
  }
  return std::nullopt;
}

bool SignedEntries::vouch(const engine::Text& name,
                          const std::optional<std::vector<std::byte>>& bytes, std::uint64_t cap) {
  const auto entry = entries_.find(name);
  const bool signed_bytes = entry != entries_.end() && (bytes ? same_bytes(*entry->second, *bytes)
                                                              : entry->second->size > cap);
  if (!signed_bytes) note_mismatch(name);
  return signed_bytes;
}

void SignedEntries::note_mismatch(const engine::Text& name) {
  if (refusal_) return;
  refusal_ = "its entry \"" + engine::to_utf8(name) +
             "\" is not the one its entry index signs (the file changed after it was signed, or "
             "while it was read)";
}

runtime::BytesGate SignedEntries::gate(const engine::Text& name) const {
  const auto entry = entries_.find(name);
  if (entry == entries_.end()) return [](std::span<const std::byte>) { return false; };
  return [signed_entry = entry->second](std::span<const std::byte> bytes) {
    return same_bytes(*signed_entry, bytes);
  };
}

}  // namespace tarn::boot
