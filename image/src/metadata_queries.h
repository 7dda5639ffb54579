#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// Small questions about rows of an image that has passed the row walk, asked by the checks
// that follow it. None allocates.

// The little-endian value of a `width`-byte table cell at `at`. Cells are 2 or 4 bytes wide
// (1 for a few flags): those are read without a loop.
inline std::uint32_t cell_value(const std::byte* at, unsigned width) noexcept {
  const auto byte = [at](unsigned i) { return std::to_integer<std::uint32_t>(at[i]); };
  if (width == 2) return byte(0) | byte(1) << 8;
  if (width == 4) return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  std::uint32_t value = 0;
  for (unsigned i = width; i-- > 0;) value = value << 8 | byte(i);
  return value;
}

// Direct reads of one table's cells, for the checks that run after the row walk: the walk has
// proved every row inside its block, so a read needs no Result. A row or column out of range
// reads as 0.
class TableCells {
 public:
  TableCells() = default;
  TableCells(const Tables& tables, std::uint8_t table) noexcept;

  std::uint32_t rows() const noexcept { return rows_; }
  std::uint32_t get(std::uint32_t row, std::uint8_t column) const noexcept {
    if (row == 0 || row > rows_ || column >= max_columns) return 0;
    return cell_value(data_ + std::uint64_t{row - 1} * row_size_ + offset_[column], width_[column]);
  }

 private:
  const std::byte* data_ = nullptr;
  std::uint32_t rows_ = 0;
  std::uint32_t row_size_ = 0;
  std::array<std::uint8_t, max_columns> offset_{};
  std::array<std::uint8_t, max_columns> width_{};
};

// Every table's cells, set up once per check.
class MetadataCells {
 public:
  explicit MetadataCells(const Tables& tables) noexcept {
    for (std::uint8_t t = 0; t < table::count; ++t) tables_[t] = TableCells(tables, t);
  }
  std::uint32_t get(std::uint8_t table, std::uint32_t row, std::uint8_t column) const noexcept {
    return tables_[table].get(row, column);
  }
  std::uint32_t rows(std::uint8_t table) const noexcept { return tables_[table].rows(); }

 private:
  std::array<TableCells, table::count> tables_{};
};

// Whether the #Strings entry at `index` is exactly `text`.
bool string_entry_is(const Heaps& heaps, std::uint32_t index, std::string_view text);
// The same, most often answered by the first byte alone, without a call.
inline bool string_is(const Heaps& heaps, std::uint32_t index, std::string_view text) {
  const BoundedReader& heap = heaps.strings();
  if (!text.empty() && index < heap.size() &&
      heap.index_at(index, 1) != static_cast<unsigned char>(text.front())) {
    return false;
  }
  return string_entry_is(heaps, index, text);
}

// Whether a TypeDefOrRef coded index names the type System.<name> (a TypeDef or a TypeRef).
bool names_system_type(const MetadataCells& cells, const Heaps& heaps, std::uint32_t coded,
                       std::string_view name);

// Whether the TypeDef row is a value type: it extends System.ValueType or System.Enum and is
// not System.Enum itself.
bool is_value_type(const MetadataCells& cells, const Heaps& heaps, std::uint32_t type_def);

// The rows [first, end) of a TypeDef's run in a list column (its fields or methods).
struct RowRun {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};
RowRun owned_rows(const MetadataCells& cells, std::uint32_t type_def, std::uint8_t list_column,
                  std::uint8_t target_table);

// Column numbers used by several checks.
namespace column {
inline constexpr std::uint8_t type_def_flags = 0, type_def_name = 1, type_def_namespace = 2,
                              type_def_extends = 3, type_def_field_list = 4,
                              type_def_method_list = 5;
inline constexpr std::uint8_t type_ref_name = 1, type_ref_namespace = 2;
inline constexpr std::uint8_t field_flags = 0, field_signature = 2;
inline constexpr std::uint8_t method_flags = 2, method_name = 3, method_signature = 4,
                              method_param_list = 5;
inline constexpr std::uint8_t member_ref_class = 0, member_ref_name = 1, member_ref_signature = 2;
}  // namespace column

}  // namespace tarn::image
