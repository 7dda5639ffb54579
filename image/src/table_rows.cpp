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
      // One bounds check for the row; its cells are then read without one.
      if (!block.has(layout.row_size)) [[unlikely]]
        return block.skip(layout.row_size);
      const std::uint64_t row_offset = block.offset();
      for (std::uint8_t c = 0; c < schema.column_count; ++c) {
        const Column& column = schema.columns[c];
        const std::uint64_t offset = row_offset + layout.offset[c];
        const std::uint32_t value = block.peek_index(layout.offset[c], layout.width[c]);
        // Only a failure names the cell: building its name costs more than checking it.
        const auto cell = [&] { return CellName{schema.name, row, column.name}; };
        switch (column.kind) {
          case ColumnKind::u8:
          case ColumnKind::u16:
          case ColumnKind::u32:
            break;
          case ColumnKind::string:
            if (!heaps_.string_ok(value)) {
              return heap_index_out_of_range(offset, "string", value, cell(),
                                             heaps_.string_heap_size());
            }
            break;
          case ColumnKind::guid:
            if (!heaps_.guid_ok(value)) {
              return heap_index_out_of_range(offset, "GUID", value, cell(),
                                             heaps_.guid_heap_size());
            }
            break;
          case ColumnKind::blob:
            if (!heaps_.blob_ok(value))
              return bad_blob(offset, value, cell(), heaps_.blob_heap_size());
            break;
          case ColumnKind::table: {
            const std::uint32_t rows = tables_.layout.rows(column.target);
            if (value == 0 || value > rows) {
              return row_out_of_range(offset, table_schema(column.target).name, value, cell(),
                                      rows);
            }
            break;
          }
          case ColumnKind::list: {
            // A run starts at 1..rows; rows + 1 is an empty run at the end of the target.
            const std::uint32_t rows = tables_.layout.rows(column.target);
            if (value == 0 || value > rows + 1) {
              return row_out_of_range(offset, table_schema(column.target).name, value, cell(),
                                      rows);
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
            if (!coded_ok(value, column)) [[unlikely]] {
              return coded_error(offset, value, column, cell());
            }
            break;
        }
      }
      TARN_TRY(block.skip(layout.row_size));
    }
    return {};
  }

 private:
  bool coded_ok(std::uint32_t value, const Column& column) const noexcept {
    if (value == 0 && column.nullable) return true;
    const CodedIndexKind& kind = coded_kind(column.target);
    const std::uint32_t tag = value & ((1u << kind.tag_bits) - 1);
    const std::uint32_t row = value >> kind.tag_bits;
    if (tag >= kind.tag_count || kind.target[tag] == no_table) return false;
    return row != 0 && row <= tables_.layout.rows(kind.target[tag]);
  }

  [[gnu::cold, gnu::noinline]] ImageError coded_error(std::uint64_t offset, std::uint32_t value,
                                                      const Column& column,
                                                      const CellName& cell) const {
    const CodedIndexKind& kind = coded_kind(column.target);
    const std::uint32_t tag = value & ((1u << kind.tag_bits) - 1);
    const std::uint32_t row = value >> kind.tag_bits;
    if (tag >= kind.tag_count || kind.target[tag] == no_table) {
      return invalid_coded_tag(offset, kind.name, tag, cell);
    }
    const std::uint8_t target = kind.target[tag];
    return row_out_of_range(offset, table_schema(target).name, row, cell,
                            tables_.layout.rows(target));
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

ImageError cell_out_of_range(const Tables& tables, std::uint8_t table, std::uint32_t row,
                             std::uint8_t column) {
  const auto& layout = tables.layout.tables[table];
  BoundedReader block = tables.blocks[table];
  if (row == 0) return bad_reference(block.base(), "row 0 does not exist");
  if (auto moved = block.seek(std::uint64_t{row - 1} * layout.row_size + layout.offset[column]);
      !moved) {
    return std::move(moved).error();
  }
  auto value = block.index(layout.width[column]);
  if (!value) return std::move(value).error();
  // A cell past the row count but inside the block: only a table of zero-width rows.
  return bad_reference(block.base(), std::string(table_schema(table).name) + " row " +
                                         std::to_string(row) + " does not exist");
}

Status check_rows(const Tables& tables, const Heaps& heaps) {
  for (std::uint8_t id = 0; id < table::count; ++id) TARN_TRY(check_table_rows(tables, heaps, id));
  return {};
}

Status check_table_rows(const Tables& tables, const Heaps& heaps, std::uint8_t table) {
  return RowChecker(tables, heaps).check_table(table);
}

}  // namespace tarn::image
