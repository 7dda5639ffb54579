#include "table_rules.h"

#include <vector>

#include "image_error.h"
#include "metadata_queries.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

constexpr std::uint8_t field_flags_column = 0;
constexpr std::uint8_t constant_parent_column = 2;
constexpr std::uint8_t field_rva_field_column = 1;

constexpr std::uint16_t has_field_rva = 0x0100;
constexpr std::uint16_t has_default = 0x8000;

constexpr std::uint8_t owns_constant = 0x1;
constexpr std::uint8_t owns_rva = 0x2;

}  // namespace

Status check_table_rules(const Tables& tables) {
  const std::uint32_t fields = tables.layout.rows(table::field);
  if (fields == 0) return {};
  // Cells read as TableCells reads them: a table's block is exactly its rows.
  const TableCells constants(tables, table::constant);
  const TableCells field_rvas(tables, table::field_rva);
  const TableCells field_rows(tables, table::field);
  std::vector<std::uint8_t> owned(std::size_t{fields} + 1, 0);
  for (std::uint32_t row = 1; row <= tables.layout.rows(table::constant); ++row) {
    const auto parent = constants.get(row, constant_parent_column);
    // HasConstant: tag 0 (two bits) is a Field; the row walk has checked the row id.
    // The bound holds once the row walk passed; it is tested so that these rules may also run
    // beside that walk instead of after it.
    if ((parent & 0x3) == 0 && (parent >> 2) <= fields) owned[parent >> 2] |= owns_constant;
  }
  for (std::uint32_t row = 1; row <= tables.layout.rows(table::field_rva); ++row) {
    const auto field = field_rvas.get(row, field_rva_field_column);
    if (field <= fields) owned[field] |= owns_rva;
  }
  for (std::uint32_t row = 1; row <= fields; ++row) {
    const auto flags = field_rows.get(row, field_flags_column);
    const auto fail = [&](const std::string& what) {
      return bad_reference(cell_offset(tables, table::field, row, field_flags_column),
                           "Field row " + std::to_string(row) + " " + what);
    };
    if ((flags & has_default) != 0 && (flags & has_field_rva) != 0) {
      return fail("has both a default value and data at an RVA");
    }
    if ((flags & has_default) != 0 && (owned[row] & owns_constant) == 0) {
      return fail("has a default value but no Constant row");
    }
    if ((flags & has_field_rva) != 0 && (owned[row] & owns_rva) == 0) {
      return fail("has data at an RVA but no FieldRVA row");
    }
  }
  return {};
}

}  // namespace tarn::image
