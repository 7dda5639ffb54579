#include "name_rules.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "image_error.h"
#include "metadata_queries.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and code points
// past U+10FFFF are invalid).
std::size_t utf8_length(std::span<const std::byte> text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return std::to_integer<unsigned>(text[i]); };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  unsigned min = 0;
  unsigned value = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

bool is_control(unsigned c) {
  return (c > 0 && c < 0x20) || c == 0x7F;
}

// How many bytes from `at` on are printable ASCII (0x20..0x7E), nearly every byte of a name:
// counted eight at a time, the bytes up to the first other one. Borrows and carries of the
// word arithmetic only run towards later bytes, so the lowest flagged byte is the first
// other one.
std::size_t printable_run(std::span<const std::byte> text, std::size_t at) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::size_t from = at;
  while (text.size() - at >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t below = (word - 0x20 * ones) & ~word & highs;  // bytes < 0x20
    const std::uint64_t above = ((word + ones) | word) & highs;        // bytes > 0x7E
    const std::uint64_t other = below | above;
    if (other != 0) return at - from + static_cast<std::size_t>(std::countr_zero(other) / 8);
    at += 8;
  }
  return at - from;
}

// A bad stretch of the heap: the string it lies in starts at `start`, the bad byte is `at`.
struct BadName {
  std::uint32_t start;
  std::uint32_t at;
  const char* why;
};

}  // namespace

Status check_names(const Tables& tables, const Heaps& heaps) {
  BoundedReader heap = heaps.strings();
  const std::uint64_t heap_offset = heap.base();
  const auto taken = heap.take(heap.size());
  if (!taken) return std::move(taken).error();
  const std::span<const std::byte> text = taken.value();

  // The heap, once. Bad stretches are rare: the list is only built when there is one.
  std::vector<BadName> bad;
  std::uint32_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    at += printable_run(text, at);
    if (at >= text.size()) break;
    const unsigned c = std::to_integer<unsigned>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      ++at;
      continue;
    }
    if (c == 0) {
      start = static_cast<std::uint32_t>(++at);
      continue;
    }
    const std::size_t length = utf8_length(text, at);
    if (length == 0 || is_control(c)) {
      bad.push_back({start, static_cast<std::uint32_t>(at),
                     length == 0 ? "is not valid UTF-8" : "holds a control character"});
      // Only the first bad byte of a string matters.
      while (at < text.size() && text[at] != std::byte{0}) ++at;
      continue;
    }
    at += length;
  }

  // Every string cell: a name may not start inside a character, nor take in a bad stretch.
  for (std::uint8_t t = 0; t < table::count; ++t) {
    const TableSchema& schema = table_schema(t);
    const TableCells cells(tables, t);
    const std::uint32_t rows = cells.rows();
    for (std::uint8_t c = 0; c < schema.column_count; ++c) {
      if (schema.columns[c].kind != ColumnKind::string) continue;
      for (std::uint32_t row = 1; row <= rows; ++row) {
        const std::uint32_t index = cells.get(row, c);
        if (index == 0 || index >= text.size()) continue;
        const char* why = nullptr;
        std::uint64_t where = heap_offset + index;
        if ((std::to_integer<unsigned>(text[index]) & 0xC0) == 0x80) {
          why = "starts inside a UTF-8 character";
        } else if (!bad.empty()) {
          // The bad stretch of the string this index lies in, if that is after the index.
          const auto it =
              std::upper_bound(bad.begin(), bad.end(), index,
                               [](std::uint32_t i, const BadName& name) { return i < name.start; });
          if (it != bad.begin() && std::prev(it)->at >= index) {
            why = std::prev(it)->why;
            where = heap_offset + std::prev(it)->at;
          }
        }
        if (why != nullptr) {
          return bad_reference(where, "the name at #Strings index " + hex(index) + " in " +
                                          schema.name + " row " + std::to_string(row) + " column " +
                                          schema.columns[c].name + " " + why + " (byte at offset " +
                                          hex(where) + ")");
        }
      }
    }
  }
  return {};
}

}  // namespace tarn::image
