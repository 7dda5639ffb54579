#include "metadata_queries.h"

#include <algorithm>
#include <cstring>

#include "table_rows.h"

namespace tarn::image {

TableCells::TableCells(const Tables& tables, std::uint8_t table) noexcept {
  const auto& layout = tables.layout.tables[table];
  BoundedReader block = tables.blocks[table];
  const auto bytes = block.take(block.size());
  if (!bytes || bytes.value().size() < std::uint64_t{layout.rows} * layout.row_size) return;
  data_ = bytes.value().data();
  rows_ = layout.rows;
  row_size_ = layout.row_size;
  offset_ = layout.offset;
  width_ = layout.width;
}

bool string_entry_is(const Heaps& heaps, std::uint32_t index, std::string_view text) {
  // Read straight from the heap's bytes: the text and its NUL must both lie inside it.
  const std::span<const std::byte> heap = heaps.strings().bytes();
  if (index > heap.size() || heap.size() - index < text.size() + 1) return false;
  const std::byte* at = heap.data() + index;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (at[i] != static_cast<std::byte>(text[i])) return false;
  }
  return at[text.size()] == std::byte{0};
}

bool names_system_type(const MetadataCells& cells, const Heaps& heaps, std::uint32_t coded,
                       std::string_view name) {
  const std::uint32_t row = coded >> 2;
  std::uint8_t table = 0, name_column = 0, namespace_column = 0;
  switch (coded & 3) {
    case 0:
      table = table::type_def;
      name_column = column::type_def_name;
      namespace_column = column::type_def_namespace;
      break;
    case 1:
      table = table::type_ref;
      name_column = column::type_ref_name;
      namespace_column = column::type_ref_namespace;
      break;
    default:
      return false;
  }
  if (row == 0 || row > cells.rows(table)) return false;
  const auto n = cells.get(table, row, name_column);
  const auto ns = cells.get(table, row, namespace_column);
  return n && ns && string_is(heaps, n, name) && string_is(heaps, ns, "System");
}

bool is_value_type(const MetadataCells& cells, const Heaps& heaps, std::uint32_t type_def) {
  const auto extends = cells.get(table::type_def, type_def, column::type_def_extends);
  if (extends == 0) return false;
  if (!names_system_type(cells, heaps, extends, "ValueType") &&
      !names_system_type(cells, heaps, extends, "Enum")) {
    return false;
  }
  return !names_system_type(cells, heaps, type_def << 2, "Enum");
}

RowRun owned_rows(const MetadataCells& cells, std::uint32_t type_def, std::uint8_t list_column,
                  std::uint8_t target_table) {
  const std::uint32_t types = cells.rows(table::type_def);
  const std::uint32_t rows = cells.rows(target_table);
  const auto first = cells.get(table::type_def, type_def, list_column);
  std::uint32_t end = rows + 1;
  if (type_def < types) {
    const auto next = cells.get(table::type_def, type_def + 1, list_column);
    end = next;
  }
  return RowRun{first, std::max(first, std::min(end, rows + 1))};
}

}  // namespace tarn::image
