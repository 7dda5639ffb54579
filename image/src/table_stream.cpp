#include "image_error.h"
#include "table_layout.h"

namespace tarn::image {

namespace {

constexpr std::uint32_t max_rows = 0xFFFFFF;  // row ids are 24 bits in tokens
constexpr std::uint64_t known_tables = (std::uint64_t{1} << table::count) - 1;
constexpr std::uint8_t extra_data = 0x40;

}  // namespace

Result<Tables> read_table_stream(const BoundedReader& stream_block) {
  BoundedReader stream = stream_block;
  const std::uint64_t reserved_offset = stream.offset();
  TARN_TRY_ASSIGN(const auto reserved, stream.u32());
  if (reserved != 0) {
    return bad_tables(reserved_offset,
                      "the table stream's reserved field is " + hex(reserved) + ", not 0");
  }
  const std::uint64_t version_offset = stream.offset();
  TARN_TRY_ASSIGN(const auto major, stream.u8());
  TARN_TRY_ASSIGN(const auto minor, stream.u8());
  // 2.0 is ECMA-335's; 1.0 is what version-1 compilers wrote, with the same tables.
  if ((major != 2 && major != 1) || minor != 0) {
    return bad_tables(version_offset, "table stream version " + std::to_string(major) + "." +
                                          std::to_string(minor) + " is not 2.0 or 1.0");
  }
  const std::uint64_t heap_sizes_offset = stream.offset();
  TARN_TRY_ASSIGN(const auto heap_sizes, stream.u8());
  // 0x40 puts 4 bytes of extra data after the row counts, which the run time does not skip:
  // its tables would not be the ones checked here. The other bits beside the three widths
  // (edit-and-continue markers) change no layout and the run time ignores them, so do we.
  if ((heap_sizes & extra_data) != 0) {
    return bad_tables(heap_sizes_offset, "the table stream has extra data (heap sizes " +
                                             hex(heap_sizes) +
                                             "), which only uncompressed metadata may have");
  }
  TARN_TRY(stream.skip(1));  // reserved, 1 by the book but not relied on by the run time
  const std::uint64_t valid_offset = stream.offset();
  TARN_TRY_ASSIGN(const auto valid, stream.u64());
  TARN_TRY(stream.skip(8));  // sorted tables
  if ((valid & ~known_tables) != 0) {
    return bad_tables(valid_offset, "the table stream's present-tables mask " + hex(valid) +
                                        " has bits for unknown tables " +
                                        hex(valid & ~known_tables));
  }
  std::array<std::uint32_t, table::count> rows{};
  for (std::uint8_t id = 0; id < table::count; ++id) {
    if ((valid & (std::uint64_t{1} << id)) == 0) continue;
    const std::uint64_t count_offset = stream.offset();
    TARN_TRY_ASSIGN(rows[id], stream.u32());
    if (is_ptr_table(id)) {
      return bad_tables(count_offset, std::string("the compressed table stream has a ") +
                                          table_schema(id).name + " table");
    }
    if (rows[id] > max_rows) {
      return bad_tables(count_offset, "row count " + hex(rows[id]) + " of table " +
                                          table_schema(id).name + " is over 0xFFFFFF");
    }
  }

  Tables out;
  out.layout = compute_table_layout(heap_sizes, rows);
  // Tables follow each other in id order; together they must fit in the stream.
  std::uint64_t position = stream.position();
  for (std::uint8_t id = 0; id < table::count; ++id) {
    const auto& t = out.layout.tables[id];
    const std::uint64_t size = std::uint64_t{t.row_size} * t.rows;
    if (size > stream.size() - position) {
      return bad_tables(stream.base() + position,
                        std::string(table_schema(id).name) + " table (" + std::to_string(t.rows) +
                            " rows of " + std::to_string(t.row_size) +
                            " bytes) runs past the end of the table stream (size " +
                            hex(stream.size()) + ")");
    }
    TARN_TRY_ASSIGN(out.blocks[id], stream.slice(position, size, table_schema(id).name));
    position += size;
  }
  return out;
}

}  // namespace tarn::image
