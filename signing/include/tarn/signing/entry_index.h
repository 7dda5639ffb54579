#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/signing/signing.h"

// The entry index of a code bundle: each entry's name, size and BLAKE2b-512 digest, as plain
// text that `b2sum -c` reads (its '#' lines are comments to b2sum). It is signed with minisign
// like any file, so a boot checks one short signature and then each entry as it reads it,
// instead of hashing the whole file before anything loads. For example:
//
//   # tarn entry index 1
//   # 10 ModuleList
//   <128 hexadecimal digits>  ModuleList
//   # 4096 Game.dll.bytes
//   <128 hexadecimal digits>  Game.dll.bytes
//
// Each entry is a size line ("# SIZE NAME") followed by its digest line as b2sum prints it
// ("DIGEST  NAME"), in archive order; every line ends with a line feed.
namespace tarn::signing {

inline constexpr std::string_view kEntryIndexHeader = "# tarn entry index 1";
// An index is a few lines per entry; anything larger is not one the boot reads.
inline constexpr std::size_t kMaxEntryIndexBytes = std::size_t{4} << 20;
// The longest entry name an index holds, in bytes.
inline constexpr std::size_t kMaxIndexedNameBytes = 4096;

struct IndexedEntry {
  std::string name;  // UTF-8, as the archive names it
  std::uint64_t size = 0;
  Digest digest{};
  bool operator==(const IndexedEntry&) const = default;
};

// Why a name cannot stand in an index, or none when it can: it must be non-empty UTF-8 without
// control characters or a backslash (b2sum would escape them), at most kMaxIndexedNameBytes,
// and name a file that `unzip` extracts where it says (no leading '/', no '.' or '..' part,
// no trailing '/').
std::optional<std::string> unindexable_name(std::string_view name);

// Pure: never throws for any input (only std::bad_alloc). None, with the reason in `why`,
// unless `text` is exactly an index as written by entry_index_text: the header, then the two
// lines of each entry, no name twice, every name indexable, and nothing else (no blank line,
// no carriage return, no upper-case digits).
std::optional<std::vector<IndexedEntry>> parse_entry_index(std::string_view text,
                                                           std::string* why = nullptr);
std::optional<std::vector<IndexedEntry>> parse_entry_index(std::span<const std::byte> bytes,
                                                           std::string* why = nullptr);

// The index's text. Raises SigningError for a name that cannot stand in one, or one given
// twice.
std::string entry_index_text(std::span<const IndexedEntry> entries);

}  // namespace tarn::signing
