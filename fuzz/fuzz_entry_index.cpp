// A code bundle's entry index as the boot reads it once its signature verified. Any input
// parses or says why; what parses keeps the format's limits and is written back exactly as it
// was read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/signing/entry_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::signing;
  const std::string_view text(static_cast<const char*>(static_cast<const void*>(data)), size);
  std::string why;
  const std::optional<std::vector<IndexedEntry>> entries = parse_entry_index(text, &why);
  if (!entries) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  std::set<std::string> names;
  for (const IndexedEntry& entry : *entries) {
    if (unindexable_name(entry.name) || !names.insert(entry.name).second) __builtin_trap();
  }
  // One spelling for one index: what is read is what would be written.
  if (entry_index_text(*entries) != text) __builtin_trap();
  return 0;
}
