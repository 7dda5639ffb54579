#pragma once

#include <cstdint>

#include "heaps.h"
#include "table_layout.h"

namespace tarn::image {

// The value of one cell: `row` is 1-based, `column` indexes the table's schema.
Result<std::uint32_t> read_cell(const Tables& tables, std::uint8_t table, std::uint32_t row,
                                std::uint8_t column);
// Where a cell is in the image, for messages.
std::uint64_t cell_offset(const Tables& tables, std::uint8_t table, std::uint32_t row,
                          std::uint8_t column) noexcept;

// Walks every row of every table: each heap index inside its heap (strings NUL-terminated in
// it, blobs with a length that fits), each table index and coded index naming an existing row
// (or null where that is allowed), each list column inside 1..rows + 1 and never decreasing.
Status check_rows(const Tables& tables, const Heaps& heaps);

}  // namespace tarn::image
