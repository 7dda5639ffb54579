#include "table_rows.h"

#include "image_error.h"

namespace tarn::image {

namespace {

class RowChecker {
 public:
  RowChecker(const Tables& tables, const Heaps& heaps) : tables_(tables), heaps_(heaps) {}

  Status check_table(std::uint8_t id) {
    const TableSchema& schema = table_schema(id);
    const TableLayout::Table& layout = tables_.layout.tables[id];
    std::array<std::uint32_t, max_columns> previous{};  // last value of each list column
    BoundedReader block = tables_.blocks[id];
    for (std::uint32_t row = 1; row <= layout.rows; ++row) {
      for (std::uint8_t c = 0; c < schema.column_count; ++c) {
        const Column& column = schema.columns[c];
        const std::uint64_t offset = block.offset();
        TARN_TRY_ASSIGN(const auto value, block.index(layout.width[c]));
        const CellName cell{schema.name, row, column.name};
        switch (column.kind) {
          case ColumnKind::u8:
          case ColumnKind::u16:
          case ColumnKind::u32:
            break;
          case ColumnKind::string:
            if (!heaps_.string_ok(value)) {
              return heap_index_out_of_range(offset, "string", value, cell,
                                             heaps_.string_heap_size());
            }
            break;
          case ColumnKind::guid:
            if (!heaps_.guid_ok(value)) {
              return heap_index_out_of_range(offset, "GUID", value, cell, heaps_.guid_heap_size());
            }
            break;
          case ColumnKind::blob:
            if (!heaps_.blob_ok(value))
              return bad_blob(offset, value, cell, heaps_.blob_heap_size());
            break;
          case ColumnKind::table: {
            const std::uint32_t rows = tables_.layout.rows(column.target);
            if (value == 0 || value > rows) {
              return row_out_of_range(offset, table_schema(column.target).name, value, cell, rows);
            }
            break;
          }
          case ColumnKind::list: {
            // A run starts at 1..rows; rows + 1 is an empty run at the end of the target.
            const std::uint32_t rows = tables_.layout.rows(column.target);
            if (value == 0 || value > rows + 1) {
              return row_out_of_range(offset, table_schema(column.target).name, value, cell, rows);
            }
            if (value < previous[c]) {
              return bad_reference(
                  offset, std::string(schema.name) + " row " + std::to_string(row) + " column " +
                              column.name + " starts its run at " + std::to_string(value) +
                              ", before the previous row's " + std::to_string(previous[c]));
            }
            previous[c] = value;
            break;
          }
          case ColumnKind::coded:
            TARN_TRY(check_coded(offset, value, column, cell));
            break;
        }
      }
    }
    return {};
  }

 private:
  Status check_coded(std::uint64_t offset, std::uint32_t value, const Column& column,
                     const CellName& cell) const {
    if (value == 0 && column.nullable) return {};
    const CodedIndexKind& kind = coded_kind(column.target);
    const std::uint32_t tag = value & ((1u << kind.tag_bits) - 1);
    const std::uint32_t row = value >> kind.tag_bits;
    if (tag >= kind.tag_count || kind.target[tag] == no_table) {
      return invalid_coded_tag(offset, kind.name, tag, cell);
    }
    const std::uint8_t target = kind.target[tag];
    const std::uint32_t rows = tables_.layout.rows(target);
    if (row == 0 || row > rows) {
      return row_out_of_range(offset, table_schema(target).name, row, cell, rows);
    }
    return {};
  }

  const Tables& tables_;
  const Heaps& heaps_;
};

}  // namespace

std::uint64_t cell_offset(const Tables& tables, std::uint8_t table, std::uint32_t row,
                          std::uint8_t column) noexcept {
  const auto& layout = tables.layout.tables[table];
  return tables.blocks[table].base() + std::uint64_t{row - 1} * layout.row_size +
         layout.offset[column];
}

Result<std::uint32_t> read_cell(const Tables& tables, std::uint8_t table, std::uint32_t row,
                                std::uint8_t column) {
  const auto& layout = tables.layout.tables[table];
  BoundedReader block = tables.blocks[table];
  if (row == 0) return bad_reference(block.base(), "row 0 does not exist");
  TARN_TRY(block.seek(std::uint64_t{row - 1} * layout.row_size + layout.offset[column]));
  return block.index(layout.width[column]);
}

Status check_rows(const Tables& tables, const Heaps& heaps) {
  RowChecker checker(tables, heaps);
  for (std::uint8_t id = 0; id < table::count; ++id) TARN_TRY(checker.check_table(id));
  return {};
}

}  // namespace tarn::image
