#pragma once

#include <array>
#include <cstdint>

#include "bounded_reader.h"
#include "table_schema.h"

namespace tarn::image {

// Every width and offset of the table stream, computed once from the heap-size flags and the
// row counts before any row is read.
struct TableLayout {
  struct Table {
    std::uint32_t rows = 0;
    std::uint32_t row_size = 0;
    std::array<std::uint8_t, max_columns> offset{};
    std::array<std::uint8_t, max_columns> width{};
  };

  std::uint8_t string_width = 2;
  std::uint8_t guid_width = 2;
  std::uint8_t blob_width = 2;
  std::array<std::uint8_t, coded::count> coded_width{};
  std::array<Table, table::count> tables{};

  std::uint32_t rows(std::uint8_t id) const noexcept { return tables[id].rows; }
};

// Heap-size flags of the table header.
inline constexpr std::uint8_t wide_strings = 0x01;
inline constexpr std::uint8_t wide_guids = 0x02;
inline constexpr std::uint8_t wide_blobs = 0x04;

TableLayout compute_table_layout(std::uint8_t heap_sizes,
                                 const std::array<std::uint32_t, table::count>& rows) noexcept;

// The table stream, read: its layout and the block of each table (row_size * rows bytes).
struct Tables {
  TableLayout layout;
  std::array<BoundedReader, table::count> blocks;
};

// Reads the #~ header (reserved field, version, heap sizes, the mask of present tables, row
// counts), computes the layout and cuts out each table's block.
Result<Tables> read_table_stream(const BoundedReader& stream);

}  // namespace tarn::image
