/*
 * Turns a failed check into an ImageError: a code, the offset it was given, unchanged, and a
 * message. Some builders take finished text and only fix the code; others compose the text from
 * the numbers and names passed in. The four that name a table cell all go through bad_reference,
 * so they share its code and only their text tells them apart. Nothing here keeps state between
 * calls, so the order of calls does not matter.
 */
#include "image_error.h"

#include <utility>

namespace tarn::image {

namespace {

ImageError make(ImageError::Code code, std::uint64_t offset, std::string message) {
  return ImageError{code, offset, std::move(message)};
}

// The views are copied into the returned string, so the message does not depend on the storage
// behind the cell's names.
std::string describe(const CellName& cell) {
  return std::string(cell.table) + " row " + std::to_string(cell.row) + " column " +
         std::string(cell.column);
}

}  // namespace

std::string hex(std::uint64_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Testing after the first digit makes 0 come out as "0x0" rather than a bare "0x".
  do {
    // Digits come out lowest first, so each goes in front: 0x2C yields 'C', then '2' before it,
    // giving "0x2C".
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + out;
}

std::string printable(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::byte b : bytes) {
    // Unsigned, so bytes from 0x80 up compare as large values and become '?'; each byte still
    // yields exactly one character.
    const auto c = std::to_integer<unsigned char>(b);
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out;
}

// `block_end` is an end position, not a size: 4 bytes wanted at 0x10 in a block ending at 0x12
// reads "needs 0x4 bytes at offset 0x10 but its block ends at 0x12".
ImageError truncated(std::string_view what, std::uint64_t offset, std::uint64_t needed,
                     std::uint64_t block_end) {
  return make(ImageError::Code::truncated, offset,
              std::string(what) + " needs " + hex(needed) + " bytes at offset " + hex(offset) +
                  " but its block ends at " + hex(block_end));
}

ImageError not_pe(std::uint64_t offset, std::string message) {
  return make(ImageError::Code::not_pe, offset, std::move(message));
}

ImageError bad_section(std::uint64_t offset, std::string message) {
  return make(ImageError::Code::bad_section, offset, std::move(message));
}

ImageError no_cli_header(std::uint64_t offset, std::string message) {
  return make(ImageError::Code::no_cli_header, offset, std::move(message));
}

ImageError bad_metadata_root(std::uint64_t offset, std::string message) {
  return make(ImageError::Code::bad_metadata_root, offset, std::move(message));
}

ImageError bad_stream(std::uint64_t offset, std::string message) {
  return make(ImageError::Code::bad_stream, offset, std::move(message));
}

ImageError bad_tables(std::uint64_t offset, std::string message) {
  return make(ImageError::Code::bad_tables, offset, std::move(message));
}

ImageError bad_reference(std::uint64_t offset, std::string message) {
  return make(ImageError::Code::bad_reference, offset, std::move(message));
}

ImageError no_assembly(std::uint64_t offset) {
  return make(ImageError::Code::no_assembly, offset, "the image has no assembly record");
}

ImageError heap_index_out_of_range(std::uint64_t offset, std::string_view heap, std::uint32_t index,
                                   CellName cell, std::uint64_t heap_size) {
  return bad_reference(offset, std::string(heap) + " heap index " + hex(index) + " in " +
                                   describe(cell) + " is past the heap (size " + hex(heap_size) +
                                   ")");
}

ImageError bad_blob(std::uint64_t offset, std::uint32_t index, CellName cell,
                    std::uint64_t heap_size) {
  return bad_reference(offset, "blob at index " + hex(index) + " in " + describe(cell) +
                                   " has a bad length or runs past the heap (size " +
                                   hex(heap_size) + ")");
}

// Row and count are printed in decimal, unlike heap indexes, which are in hex. Rows count from 1,
// so a row equal to `row_count` is still in range.
ImageError row_out_of_range(std::uint64_t offset, std::string_view target, std::uint32_t row,
                            CellName cell, std::uint32_t row_count) {
  return bad_reference(offset, std::string(target) + " row " + std::to_string(row) + " in " +
                                   describe(cell) + " is out of range (the table has " +
                                   std::to_string(row_count) + " rows)");
}

ImageError invalid_coded_tag(std::uint64_t offset, std::string_view kind, std::uint32_t tag,
                             CellName cell) {
  return bad_reference(offset, std::string(kind) + " coded index in " + describe(cell) +
                                   " has tag " + std::to_string(tag) + ", which names no table");
}

}  // namespace tarn::image
