/*
 * Loads module images into byte vectors, finds where their structures lie, reads and patches bytes
 * in place, and turns validation verdicts into text or test failures. The offset lookups share one
 * parse that runs the image layers in order, from PE headers through the CLI header and metadata
 * root to the table stream. No state is kept between calls, so each lookup parses the bytes as
 * they are at that moment. Offsets therefore have to be taken while the image still parses, before
 * a test damages it.
 */
#include "image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cli_header.h"
#include "metadata_root.h"
#include "pe_headers.h"
#include "table_layout.h"
#include "table_rows.h"

namespace tarn::image::testing {

std::vector<std::byte> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open does not stop the test here: it is recorded, and the caller gets an empty
  // vector.
  EXPECT_TRUE(in) << "cannot open " << path;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(TARN_IMAGE_FIXTURE_DIR) / name;
}

std::vector<std::filesystem::path> dlls_in(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // The comparison is case-sensitive, so a name ending in ".DLL" is left out.
    if (entry.path().extension() == ".dll" && entry.is_regular_file()) out.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Little-endian, and only the low 16 bits are kept: 0x12345 is stored as 45 23. A write past the
// end throws from at().
void put_u16(std::vector<std::byte>& image, std::uint64_t offset, std::uint32_t value) {
  for (unsigned i = 0; i < 2; ++i) image.at(offset + i) = static_cast<std::byte>(value >> (8 * i));
}

void put_u32(std::vector<std::byte>& image, std::uint64_t offset, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) image.at(offset + i) = static_cast<std::byte>(value >> (8 * i));
}

// Unlike the writers this does not check bounds: offset + 4 must lie within the image.
std::uint32_t get_u32(std::span<const std::byte> image, std::uint64_t offset) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    value |= std::to_integer<std::uint32_t>(image[offset + i]) << (8 * i);
  }
  return value;
}

std::uint64_t find(std::span<const std::byte> image, std::string_view text, std::uint64_t from) {
  const auto match = [](std::byte b, char c) { return std::to_integer<char>(b) == c; };
  const auto it = std::search(image.begin() + static_cast<std::ptrdiff_t>(from), image.end(),
                              text.begin(), text.end(), match);
  // This check is non-fatal, so after a miss the function still returns the image's size.
  EXPECT_NE(it, image.end()) << "\"" << text << "\" not found";
  return static_cast<std::uint64_t>(it - image.begin());
}

namespace {

struct Parsed {
  PeHeaders pe;
  CliHeader cli;
  BoundedReader root;
  Streams streams;
  Tables tables;
};

// Unwraps a result, or ends the whole test process, since on an error there is no T to hand back.
template <class T>
T must(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << "fixture does not parse: " << result.error().message;
    std::abort();
  }
  return std::move(result).value();
}

Parsed parse(std::span<const std::byte> image) {
  Parsed p;
  const BoundedReader file(image, 0, "image");
  p.pe = must(read_pe_headers(file));
  p.cli = must(read_cli_header(p.pe.sections, p.pe.cli_header));
  p.root = must(p.pe.sections.map(p.cli.metadata.rva, p.cli.metadata.size, "metadata", 0));
  p.streams = must(read_metadata_root(p.root));
  p.tables = must(read_table_stream(p.streams.tables));
  return p;
}

}  // namespace

Landmarks landmarks(std::span<const std::byte> image) {
  const Parsed p = parse(image);
  Landmarks l;
  l.lfanew = get_u32(image, 0x3C);
  // The optional header follows the 4-byte signature and the 20-byte COFF header, whose size field
  // is at lfanew + 20. With lfanew 0x80 and size 0xE0, the optional header is at 0x98 and the
  // section table at 0x178.
  l.optional_header = l.lfanew + 24;
  const std::uint32_t optional_size = std::to_integer<std::uint32_t>(image[l.lfanew + 20]) |
                                      (std::to_integer<std::uint32_t>(image[l.lfanew + 21]) << 8);
  l.section_table = l.optional_header + optional_size;
  l.cli_header = must(p.pe.sections.map(p.pe.cli_header.rva, 72, "CLI header", 0)).base();
  l.metadata = p.root.base();
  l.metadata_size = p.root.size();
  l.tables_stream = p.streams.tables.base();
  l.strings_heap = p.streams.strings.base();
  l.strings_size = p.streams.strings.size();
  l.blob_heap = p.streams.blobs.base();
  l.blob_size = p.streams.blobs.size();
  // Bit n of this 64-bit mask says table n is present. Only present tables have a 4-byte count,
  // packed from offset 24: with bits 0, 2 and 6 set, the counts are at 24, 28 and 32.
  const std::uint64_t valid = get_u32(image, l.tables_stream + 8) |
                              std::uint64_t{get_u32(image, l.tables_stream + 12)} << 32;
  std::uint64_t count_offset = l.tables_stream + 24;
  for (std::uint8_t id = 0; id < table::count; ++id) {
    if ((valid >> id & 1) != 0) {
      l.row_count_offsets.push_back(count_offset);
      count_offset += 4;
    }
    // Pushed for absent tables too, so this list is indexed by table id, while row_count_offsets
    // is indexed by rank among present tables.
    l.table_starts.push_back(p.tables.blocks[id].base());
  }
  for (const auto& s : p.pe.sections.sections())
    l.section_ends.push_back(s.raw.base() + s.raw.size());
  return l;
}

std::uint64_t cell(std::span<const std::byte> image, std::uint8_t table, std::uint32_t row,
                   std::uint8_t column) {
  return cell_offset(parse(image).tables, table, row, column);
}

std::uint32_t rows(std::span<const std::byte> image, std::uint8_t table) {
  return parse(image).tables.layout.rows(table);
}

std::string describe(const ImageError& error) {
  return "code " + std::to_string(static_cast<int>(error.code)) + " at " +
         std::to_string(error.offset) + ": " + error.message;
}

std::string outcome(const std::variant<AssemblyIdentity, ImageError>& result) {
  if (const auto* id = std::get_if<AssemblyIdentity>(&result)) return "passes as " + id->name;
  return describe(std::get<ImageError>(result));
}

void expect_outcome(const std::string& name,
                    const std::variant<AssemblyIdentity, ImageError>& result,
                    const std::optional<ImageError::Code>& expected,
                    const std::string& message_part) {
  const auto* error = std::get_if<ImageError>(&result);
  if (!expected) {
    // The streamed text is evaluated only when the check fails, so a null error is not
    // dereferenced.
    EXPECT_EQ(error, nullptr) << name << ": " << describe(*error);
    return;
  }
  if (error == nullptr) {
    ADD_FAILURE() << name << ": passed";
    return;
  }
  EXPECT_EQ(error->code, *expected) << name << ": " << describe(*error);
  // An empty message_part matches any message, leaving only the code to be checked.
  EXPECT_NE(error->message.find(message_part), std::string::npos) << name << ": " << error->message;
}

}  // namespace tarn::image::testing
