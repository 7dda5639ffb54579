#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarn/image/image.h"

namespace tarn::image::testing {

std::vector<std::byte> read_file(const std::filesystem::path& path);
// A fixture module compiled at build time (mcs or ilasm), by file name.
std::filesystem::path fixture(std::string_view name);
// The *.dll files of a directory, sorted (symbolic links followed).
std::vector<std::filesystem::path> dlls_in(const std::filesystem::path& directory);

void put_u16(std::vector<std::byte>& image, std::uint64_t offset, std::uint32_t value);
void put_u32(std::vector<std::byte>& image, std::uint64_t offset, std::uint32_t value);
std::uint32_t get_u32(std::span<const std::byte> image, std::uint64_t offset);
// The offset of the first occurrence of `text` at or after `from`; fails the test if none.
std::uint64_t find(std::span<const std::byte> image, std::string_view text, std::uint64_t from = 0);

// Where the structures of a well-formed image are, found by the validator's own layers (each
// layer has tests of its own, and the class library passing through them checks them).
struct Landmarks {
  std::uint64_t lfanew = 0;
  std::uint64_t optional_header = 0;
  std::uint64_t section_table = 0;
  std::uint64_t cli_header = 0;
  std::uint64_t metadata = 0;
  std::uint64_t metadata_size = 0;
  std::uint64_t tables_stream = 0;  // the #~ header
  std::uint64_t strings_heap = 0;
  std::uint64_t strings_size = 0;
  std::uint64_t blob_heap = 0;
  std::uint64_t blob_size = 0;
  std::vector<std::uint64_t> row_count_offsets;  // of each present table, in id order
  std::vector<std::uint64_t> table_starts;       // every table's block, in id order
  std::vector<std::uint64_t> section_ends;       // end of each section's raw data
};
Landmarks landmarks(std::span<const std::byte> image);
// Where a cell is: `row` 1-based, `column` as in the table's schema.
std::uint64_t cell(std::span<const std::byte> image, std::uint8_t table, std::uint32_t row,
                   std::uint8_t column);
// The row count of a table.
std::uint32_t rows(std::span<const std::byte> image, std::uint8_t table);

std::string describe(const ImageError& error);
// "passes as NAME", or the error described: a verdict as one string, to compare two of them.
std::string outcome(const std::variant<AssemblyIdentity, ImageError>& result);

// Checks one case of a table: with no `expected` code the image must pass; otherwise it must
// fail with that code and a message holding `message_part`.
void expect_outcome(const std::string& name,
                    const std::variant<AssemblyIdentity, ImageError>& result,
                    const std::optional<ImageError::Code>& expected,
                    const std::string& message_part);

}  // namespace tarn::image::testing
