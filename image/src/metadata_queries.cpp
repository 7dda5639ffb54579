#include "metadata_queries.h"

#include <algorithm>
#include <cstring>

#include "table_rows.h"

namespace tarn::image {

bool string_is(const Heaps& heaps, std::uint32_t index, std::string_view text) {
  BoundedReader heap = heaps.strings();
  if (!heap.seek(index)) return false;
  const auto bytes = heap.take(std::min<std::uint64_t>(text.size() + 1, heap.remaining()));
  return bytes && bytes.value().size() == text.size() + 1 &&
         std::memcmp(bytes.value().data(), text.data(), text.size()) == 0 &&
         bytes.value()[text.size()] == std::byte{0};
}

bool names_system_type(const Tables& tables, const Heaps& heaps, std::uint32_t coded,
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
  if (row == 0 || row > tables.layout.rows(table)) return false;
  const auto n = read_cell(tables, table, row, name_column);
  const auto ns = read_cell(tables, table, row, namespace_column);
  return n && ns && string_is(heaps, n.value(), name) && string_is(heaps, ns.value(), "System");
}

bool is_value_type(const Tables& tables, const Heaps& heaps, std::uint32_t type_def) {
  const auto extends = read_cell(tables, table::type_def, type_def, column::type_def_extends);
  if (!extends || extends.value() == 0) return false;
  if (!names_system_type(tables, heaps, extends.value(), "ValueType") &&
      !names_system_type(tables, heaps, extends.value(), "Enum")) {
    return false;
  }
  return !names_system_type(tables, heaps, type_def << 2, "Enum");
}

Result<RowRun> owned_rows(const Tables& tables, std::uint32_t type_def, std::uint8_t list_column,
                          std::uint8_t target_table) {
  const std::uint32_t types = tables.layout.rows(table::type_def);
  const std::uint32_t rows = tables.layout.rows(target_table);
  TARN_TRY_ASSIGN(const auto first, read_cell(tables, table::type_def, type_def, list_column));
  std::uint32_t end = rows + 1;
  if (type_def < types) {
    TARN_TRY_ASSIGN(const auto next, read_cell(tables, table::type_def, type_def + 1, list_column));
    end = next;
  }
  return RowRun{first, std::max(first, std::min(end, rows + 1))};
}

}  // namespace tarn::image
