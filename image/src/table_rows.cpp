#include "table_rows.h"

#include <array>

#include "image_error.h"

namespace tarn::image {

namespace {

class RowChecker {
 public:
  RowChecker(const Tables& tables, const Heaps& heaps) : tables_(tables), heaps_(heaps) {}

  // The walk of one table: column by column, which tests only whether every cell passes, and
  // on a failure row by row, which finds the first bad cell in row order and words it.
  Status check_table(std::uint8_t id) {
    if (columns_pass(id)) return {};
    return check_table_by_rows(id);
  }

 private:
  // Whether every cell of table `id` passes the test check_table_by_rows makes of it. Down one
  // column the kind, width and limits stay the same, so the loop over rows is short and its
  // branches are predicted.
  bool columns_pass(std::uint8_t id) const {
    const TableSchema& schema = table_schema(id);
    const TableLayout::Table& layout = tables_.layout.tables[id];
    BoundedReader block = tables_.blocks[id];
    const std::uint64_t rows = layout.rows;
    const std::uint64_t row_size = layout.row_size;
    if (rows == 0) return true;
    const auto taken = block.take(block.size());
    if (!taken || rows * row_size > taken.value().size()) return false;
    const std::byte* const data = taken.value().data();
    for (std::uint8_t c = 0; c < schema.column_count; ++c) {
      const Column& column = schema.columns[c];
      const std::byte* const first = data + layout.offset[c];
      const unsigned width = layout.width[c];
      bool passed = true;
      switch (column.kind) {
        case ColumnKind::u8:
        case ColumnKind::u16:
        case ColumnKind::u32:
          break;
        case ColumnKind::string: {
          const Heaps& heaps = heaps_;
          passed = every_cell(first, rows, row_size, width,
                              [&heaps](std::uint32_t v) { return heaps.string_ok(v); });
          break;
        }
        case ColumnKind::guid: {
          const Heaps& heaps = heaps_;
          passed = every_cell(first, rows, row_size, width,
                              [&heaps](std::uint32_t v) { return heaps.guid_ok(v); });
          break;
        }
        case ColumnKind::blob: {
          const Heaps& heaps = heaps_;
          passed = every_cell(first, rows, row_size, width,
                              [&heaps](std::uint32_t v) { return heaps.blob_ok(v); });
          break;
        }
        case ColumnKind::table: {
          const std::uint32_t target = tables_.layout.rows(column.target);
          passed = every_cell(first, rows, row_size, width,
                              [target](std::uint32_t v) { return v != 0 && v <= target; });
          break;
        }
        case ColumnKind::list: {
          const std::uint64_t end = std::uint64_t{tables_.layout.rows(column.target)} + 1;
          std::uint32_t previous = 0;
          passed = every_cell(first, rows, row_size, width, [end, &previous](std::uint32_t v) {
            if (v == 0 || v > end || v < previous) return false;
            previous = v;
            return true;
          });
          break;
        }
        case ColumnKind::coded: {
          // Per tag, the rows of the table it selects; 0 for a tag that selects none, which
          // then refuses every row.
          const CodedIndexKind& kind = coded_kind(column.target);
          std::array<std::uint32_t, 32> limit{};
          for (std::uint32_t tag = 0; tag < kind.tag_count && tag < limit.size(); ++tag) {
            if (kind.target[tag] != no_table) limit[tag] = tables_.layout.rows(kind.target[tag]);
          }
          const unsigned bits = kind.tag_bits;
          const std::uint32_t mask = (1u << bits) - 1;
          const bool nullable = column.nullable;
          passed = bits <= 5 && every_cell(first, rows, row_size, width,
                                           [&limit, bits, mask, nullable](std::uint32_t v) {
                                             if (v == 0 && nullable) return true;
                                             const std::uint32_t row = v >> bits;
                                             return row != 0 && row <= limit[v & mask];
                                           });
          break;
        }
      }
      if (!passed) return false;
    }
    return true;
  }

  // Whether `test` holds for the `width`-byte cell at `first` and every `row_size` bytes on,
  // `rows` times. The caller has checked that all of them lie inside the block.
  template <class Test>
  static bool every_cell(const std::byte* first, std::uint64_t rows, std::uint64_t row_size,
                         unsigned width, Test test) {
    const auto byte = [](const std::byte* p, unsigned i) {
      return std::to_integer<std::uint32_t>(p[i]);
    };
    const std::byte* p = first;
    if (width == 2) {
      for (std::uint64_t r = 0; r < rows; ++r, p += row_size) {
        if (!test(byte(p, 0) | byte(p, 1) << 8)) return false;
      }
      return true;
    }
    if (width == 4) {
      for (std::uint64_t r = 0; r < rows; ++r, p += row_size) {
        if (!test(byte(p, 0) | byte(p, 1) << 8 | byte(p, 2) << 16 | byte(p, 3) << 24)) return false;
      }
      return true;
    }
    return false;  // no index column has another width: let the row walk decide
  }

  Status check_table_by_rows(std::uint8_t id) {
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
