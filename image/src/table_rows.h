#pragma once

#include <cstdint>

#include "heaps.h"
#include "image_error.h"
#include "table_layout.h"

namespace tarn::image {

// The error of read_cell for a row that does not exist; out of line, made only on failure.
[[gnu::cold, gnu::noinline]] ImageError cell_out_of_range(const Tables& tables, std::uint8_t table,
                                                          std::uint32_t row, std::uint8_t column);

// The value of one cell: `row` is 1-based, `column` indexes the table's schema. A table's block
// is exactly its rows, so a row inside the row count is inside the block: one comparison
// guards the whole cell.
inline Result<std::uint32_t> read_cell(const Tables& tables, std::uint8_t table, std::uint32_t row,
                                       std::uint8_t column) {
  const auto& layout = tables.layout.tables[table];
  if (row == 0 || row > layout.rows) [[unlikely]] {
    return cell_out_of_range(tables, table, row, column);
  }
  return tables.blocks[table].index_at(
      std::uint64_t{row - 1} * layout.row_size + layout.offset[column], layout.width[column]);
}
// Where a cell is in the image, for messages. In line: the body walk passes it for every
// body, for the message it makes only on a failure.
inline std::uint64_t cell_offset(const Tables& tables, std::uint8_t table, std::uint32_t row,
                                 std::uint8_t column) noexcept {
  const auto& layout = tables.layout.tables[table];
  return tables.blocks[table].base() + std::uint64_t{row - 1} * layout.row_size +
         layout.offset[column];
}

// Walks every row of every table: each heap index inside its heap (strings NUL-terminated in
// it, blobs with a length that fits), each table index and coded index naming an existing row
// (or null where that is allowed), each list column inside 1..rows + 1 and never decreasing.
Status check_rows(const Tables& tables, const Heaps& heaps);
// The same walk over the rows of one table; check_rows is this for every table in id order.
Status check_table_rows(const Tables& tables, const Heaps& heaps, std::uint8_t table);

}  // namespace tarn::image
