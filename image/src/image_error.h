#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarn/image/image.h"

namespace tarn::image {

// Builders of ImageError, one per kind of failure. They are kept out of line and marked cold so
// that the checks calling them stay small in the validator's loops.

std::string hex(std::uint64_t value);
// Bytes of the image as text for a message: printable ASCII kept, anything else as '?'.
std::string printable(std::span<const std::byte> bytes);

// `what` needs `needed` bytes at `offset` but its block ends at `block_end`.
[[gnu::cold, gnu::noinline]] ImageError truncated(std::string_view what, std::uint64_t offset,
                                                  std::uint64_t needed, std::uint64_t block_end);
[[gnu::cold, gnu::noinline]] ImageError not_pe(std::uint64_t offset, std::string message);
[[gnu::cold, gnu::noinline]] ImageError bad_section(std::uint64_t offset, std::string message);
[[gnu::cold, gnu::noinline]] ImageError no_cli_header(std::uint64_t offset, std::string message);
[[gnu::cold, gnu::noinline]] ImageError bad_metadata_root(std::uint64_t offset,
                                                          std::string message);
[[gnu::cold, gnu::noinline]] ImageError bad_stream(std::uint64_t offset, std::string message);
[[gnu::cold, gnu::noinline]] ImageError bad_tables(std::uint64_t offset, std::string message);
[[gnu::cold, gnu::noinline]] ImageError bad_reference(std::uint64_t offset, std::string message);
[[gnu::cold, gnu::noinline]] ImageError no_assembly(std::uint64_t offset);

// Where a table cell is, for messages: "TypeDef row 5 column Name".
struct CellName {
  std::string_view table;
  std::uint32_t row;  // 1-based, as in tokens
  std::string_view column;
};

// A heap index at or past the end of its heap (or, for strings, past the heap's last NUL).
[[gnu::cold, gnu::noinline]] ImageError heap_index_out_of_range(std::uint64_t offset,
                                                                std::string_view heap,
                                                                std::uint32_t index, CellName cell,
                                                                std::uint64_t heap_size);
// A blob whose compressed length prefix is invalid or whose data runs past the heap.
[[gnu::cold, gnu::noinline]] ImageError bad_blob(std::uint64_t offset, std::uint32_t index,
                                                 CellName cell, std::uint64_t heap_size);
// A row id past its table (or 0 where a row is required).
[[gnu::cold, gnu::noinline]] ImageError row_out_of_range(std::uint64_t offset,
                                                         std::string_view target, std::uint32_t row,
                                                         CellName cell, std::uint32_t row_count);
// A coded index whose tag selects no table.
[[gnu::cold, gnu::noinline]] ImageError invalid_coded_tag(std::uint64_t offset,
                                                          std::string_view kind, std::uint32_t tag,
                                                          CellName cell);

}  // namespace tarn::image
