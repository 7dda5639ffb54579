/*
 * Turns the heap-size flags and row counts into the byte width and offset of every column. Heap
 * and coded-index widths are settled first, then each table's columns are laid end to end with no
 * padding, so a row's size is the sum of its widths. Nothing is read from the rows themselves.
 */
#include "table_layout.h"

namespace tarn::image {

namespace {

std::uint8_t index_width(std::uint32_t rows) noexcept {
  // 65535 rows still fit two bytes, since row numbers start at 1; 65536 rows need four.
  return rows < 0x10000 ? 2 : 4;
}

std::uint8_t coded_width(const CodedIndexKind& kind,
                         const std::array<std::uint32_t, table::count>& rows) noexcept {
  // The tag takes the low bits, leaving fewer for the row: with 2 tag bits the limit is 16384, as
  // row 16383 shifted left by 2 plus tag 3 is 65535.
  const std::uint32_t small_limit = 1u << (16 - kind.tag_bits);
  for (std::uint8_t tag = 0; tag < kind.tag_count; ++tag) {
    const std::uint8_t target = kind.target[tag];
    // The no_table test must come first, because that marker is no index into `rows`. One large
    // target widens the index for all tags.
    if (target != no_table && rows[target] >= small_limit) return 4;
  }
  return 2;
}

}  // namespace

TableLayout compute_table_layout(std::uint8_t heap_sizes,
                                 const std::array<std::uint32_t, table::count>& rows) noexcept {
  TableLayout layout;
  layout.string_width = (heap_sizes & wide_strings) != 0 ? 4 : 2;
  layout.guid_width = (heap_sizes & wide_guids) != 0 ? 4 : 2;
  layout.blob_width = (heap_sizes & wide_blobs) != 0 ? 4 : 2;
  // Must run before the table loop, which copies these widths into coded columns.
  for (std::uint8_t kind = 0; kind < coded::count; ++kind) {
    layout.coded_width[kind] = coded_width(coded_kind(kind), rows);
  }
  for (std::uint8_t id = 0; id < table::count; ++id) {
    const TableSchema& schema = table_schema(id);
    TableLayout::Table& t = layout.tables[id];
    t.rows = rows[id];
    std::uint8_t offset = 0;
    for (std::uint8_t c = 0; c < schema.column_count; ++c) {
      const Column& column = schema.columns[c];
      std::uint8_t width = 0;
      switch (column.kind) {
        case ColumnKind::u8:
          width = 1;
          break;
        case ColumnKind::u16:
          width = 2;
          break;
        case ColumnKind::u32:
          width = 4;
          break;
        case ColumnKind::string:
          width = layout.string_width;
          break;
        case ColumnKind::guid:
          width = layout.guid_width;
          break;
        case ColumnKind::blob:
          width = layout.blob_width;
          break;
        case ColumnKind::table:
        case ColumnKind::list:
          width = index_width(rows[column.target]);
          break;
        case ColumnKind::coded:
          width = layout.coded_width[column.target];
          break;
      }
      t.offset[c] = offset;
      t.width[c] = width;
      offset = static_cast<std::uint8_t>(offset + width);
    }
    t.row_size = offset;
  }
  return layout;
}

}  // namespace tarn::image
