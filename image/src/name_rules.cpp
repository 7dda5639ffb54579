#include "name_rules.h"

#include <algorithm>
#include <bit>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool unusual(unsigned c) {
  return c != 0 && (c < 0x20 || c >= 0x7F);
}

// The first byte from `at` on that is neither printable ASCII (0x20..0x7E) nor the NUL that
// ends a name, or text.size(): nearly every byte of a heap is one of those, so they are
// passed over sixteen at a time where the processor can compare that many at once.
std::size_t next_unusual(std::span<const std::byte> text, std::size_t at) {
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128();
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (text.size() - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Signed, bytes 0x80..0xFF are below 0x20 as well as 0x00..0x1F are.
    const __m128i below = _mm_andnot_si128(_mm_cmpeq_epi8(v, nul), _mm_cmplt_epi8(v, space));
    const auto other =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(v, del))));
    if (other != 0) return at + static_cast<std::size_t>(std::countr_zero(other));
    at += 16;
  }
#endif
  for (; at < text.size(); ++at) {
    if (unusual(std::to_integer<unsigned>(text[at]))) return at;
  }
  return at;
}

// Whether any of `rows` cells `width` bytes wide, the first at `first` and each `row_size`
// bytes on, may hold a name that check_names refuses; `row` is then the first such (1-based),
// which the caller looks at closely. Without bad stretches a suspect is a name whose first
// byte continues a character, and the loop is one load of the cell and one of the heap byte it
// names; with bad stretches every name is a suspect.
template <unsigned width>
bool first_suspect(const std::byte* first, std::uint32_t rows, std::uint32_t row_size,
                   std::span<const std::byte> text, bool any_bad, std::uint32_t& row) {
  const std::byte* p = first;
  for (std::uint32_t r = 1; r <= rows; ++r, p += row_size) {
    std::uint32_t index = 0;
    for (unsigned i = 0; i < width; ++i) index |= std::to_integer<std::uint32_t>(p[i]) << (8 * i);
    if (std::size_t{index} - 1 >= text.size() - 1)
      continue;  // 0, or past the heap: not a name here
    if ((std::to_integer<unsigned>(text[index]) & 0xC0) == 0x80 || any_bad) {
      row = r;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<BadName> bad_names(std::span<const std::byte> text) {
  // Bad stretches are rare: the list is only built when there is one.
  std::vector<BadName> bad;
  for (std::size_t at = next_unusual(text, 0); at < text.size(); at = next_unusual(text, at)) {
    const unsigned c = std::to_integer<unsigned>(text[at]);
    const std::size_t length = utf8_length(text, at);
    if (length == 0 || is_control(c)) {
      // The string this byte lies in starts after the NUL before it. Only the first bad byte
      // of a string matters, so each string is walked back over once at most.
      std::size_t start = at;
      while (start > 0 && text[start - 1] != std::byte{0}) --start;
      bad.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at),
                     length == 0 ? "is not valid UTF-8" : "holds a control character"});
      while (at < text.size() && text[at] != std::byte{0}) ++at;
      continue;
    }
    at += length;
  }
  return bad;
}

Status check_names(const Tables& tables, const Heaps& heaps) {
  BoundedReader heap = heaps.strings();
  const std::uint64_t heap_offset = heap.base();
  const auto taken = heap.take(heap.size());
  if (!taken) return std::move(taken).error();
  const std::span<const std::byte> text = taken.value();
  if (text.empty()) return {};
  const std::vector<BadName> bad = bad_names(text);

  // Every string cell: a name may not start inside a character, nor take in a bad stretch.
  // The row walk has proved each table's rows inside its block; a table whose block is short
  // of them reads as having none, as TableCells reads it.
  for (std::uint8_t t = 0; t < table::count; ++t) {
    const TableSchema& schema = table_schema(t);
    const TableLayout::Table& layout = tables.layout.tables[t];
    if (layout.rows == 0) continue;
    BoundedReader block = tables.blocks[t];
    const auto bytes = block.take(block.size());
    if (!bytes || bytes.value().size() < std::uint64_t{layout.rows} * layout.row_size) continue;
    for (std::uint8_t c = 0; c < schema.column_count; ++c) {
      if (schema.columns[c].kind != ColumnKind::string) continue;
      const std::byte* const first = bytes.value().data() + layout.offset[c];
      std::uint32_t from = 1;
      // Each suspect is looked at closely; a cell of a bad stretch's string that lies after
      // its bad byte passes, and the walk goes on after it.
      while (from <= layout.rows) {
        std::uint32_t row = 0;
        const std::byte* const at = first + std::uint64_t{from - 1} * layout.row_size;
        const std::uint32_t left = layout.rows - from + 1;
        const bool found =
            layout.width[c] == 4
                ? first_suspect<4>(at, left, layout.row_size, text, !bad.empty(), row)
                : first_suspect<2>(at, left, layout.row_size, text, !bad.empty(), row);
        if (!found) break;
        row += from - 1;
        from = row + 1;
        const std::uint32_t index = tables.blocks[t].index_at(
            std::uint64_t{row - 1} * layout.row_size + layout.offset[c], layout.width[c]);
        const char* why = nullptr;
        std::uint64_t where = heap_offset + index;
        if ((std::to_integer<unsigned>(text[index]) & 0xC0) == 0x80) {
          why = "starts inside a UTF-8 character";
        } else {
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
