/*
 * Walks the chain of headers at the front of an image, where each one says where to look next: the
 * DOS header gives the place of the PE signature, and the COFF header gives the optional header's
 * size and the section count. Each header is sliced from the file at its own size before it is
 * read. The first failure ends the walk and goes to the caller, so a partly filled result is never
 * returned.
 */
#include "pe_headers.h"

#include <utility>
#include <vector>

#include "image_error.h"

namespace tarn::image {

namespace {

constexpr std::uint64_t dos_header_size = 64;
constexpr std::uint64_t lfanew_offset = 0x3C;
constexpr std::uint64_t coff_header_size = 20;
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint64_t section_header_size = 40;
constexpr std::uint32_t cli_directory_index = 14;

struct Coff {
  std::uint16_t section_count = 0;
  std::uint16_t optional_header_size = 0;
};

// "MZ" at the start, and e_lfanew: where the PE signature is.
Result<std::uint32_t> read_dos_header(const BoundedReader& file) {
  TARN_TRY_ASSIGN(auto dos, file.slice(0, dos_header_size, "DOS header"));
  TARN_TRY_ASSIGN(const auto magic, dos.u16());
  if (magic != 0x5A4D) return not_pe(0, "no MZ signature at the start of the image");
  TARN_TRY(dos.seek(lfanew_offset));
  // Not checked here: the slice for the PE signature in read_pe_headers finds out whether this
  // offset lies in the file.
  return dos.u32();
}

Result<Coff> read_coff_header(BoundedReader coff) {
  Coff out;
  TARN_TRY(coff.skip(2));  // machine: the run time does not depend on it
  TARN_TRY_ASSIGN(out.section_count, coff.u16());
  TARN_TRY(coff.skip(12));  // time stamp, symbol table pointer and count
  TARN_TRY_ASSIGN(out.optional_header_size, coff.u16());
  // Errors point at base + 2, the section count field itself. Past these two checks the count is 1
  // to 96, which read_section_table relies on for a short loop.
  if (out.section_count == 0) return bad_section(coff.base() + 2, "the image has no sections");
  if (out.section_count > max_sections) {
    return bad_section(coff.base() + 2, "the image has " + std::to_string(out.section_count) +
                                            " sections, more than " + std::to_string(max_sections));
  }
  return out;
}

// The optional header: its magic says where the data directories are; the CLI header is the
// directory at index 14.
Result<DataDirectory> read_optional_header(BoundedReader optional, bool& pe32_plus) {
  TARN_TRY_ASSIGN(const auto magic, optional.u16());
  if (magic != pe32_magic && magic != pe32_plus_magic) {
    return not_pe(optional.base(), "optional header magic " + hex(magic) +
                                       " is neither PE32 (0x10B) nor PE32+ (0x20B)");
  }
  pe32_plus = magic == pe32_plus_magic;
  // PE32+ widens four stack and heap sizes from 4 to 8 bytes each, which moves the count 16 bytes
  // on, from 92 to 108.
  const std::uint64_t count_offset = pe32_plus ? 108 : 92;
  TARN_TRY(optional.seek(count_offset));
  TARN_TRY_ASSIGN(const auto directory_count, optional.u32());
  if (directory_count <= cli_directory_index) {
    return no_cli_header(optional.base() + count_offset,
                         "the optional header has " + std::to_string(directory_count) +
                             " data directories, too few for a CLI header");
  }
  // The directories must fit in the optional header as the COFF header sized it.
  if (std::uint64_t{directory_count} * 8 > optional.remaining()) {
    // The cursor is just past the count here. A 224-byte PE32 header has 224 - 96 = 128 bytes
    // left, room for exactly 16 directories; 17 would need 136 and fail.
    return not_pe(optional.base() + count_offset,
                  std::to_string(directory_count) + " data directories do not fit in the " +
                      hex(optional.size()) + "-byte optional header");
  }
  TARN_TRY(optional.skip(std::uint64_t{cli_directory_index} * 8));
  DataDirectory cli;
  // Taken before the two reads below move the cursor, so that it names the start of the pair.
  cli.offset = optional.offset();
  TARN_TRY_ASSIGN(cli.rva, optional.u32());
  TARN_TRY_ASSIGN(cli.size, optional.u32());
  // Only a pair with both halves zero counts as absent; one with a single zero half is passed on.
  if (!cli.present()) return no_cli_header(cli.offset, "the image has no CLI header");
  return cli;
}

// The name field is padded with zeros, but a name of all eight bytes has no terminator, so the
// field's size has to end the scan too.
std::string section_name(std::span<const std::byte> bytes) {
  std::size_t length = 0;
  while (length < bytes.size() && bytes[length] != std::byte{0}) ++length;
  return printable(bytes.first(length));
}

Result<SectionMap> read_section_table(const BoundedReader& file, BoundedReader table,
                                      std::uint16_t count) {
  std::vector<Section> sections;
  sections.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t header_offset = table.offset();
    Section section;
    TARN_TRY_ASSIGN(const auto name, table.take(8));
    section.name = section_name(name);
    TARN_TRY(table.skip(4));  // virtual size: mapping goes by the raw data, see SectionMap
    TARN_TRY_ASSIGN(section.virtual_address, table.u32());
    TARN_TRY_ASSIGN(const auto raw_size, table.u32());
    TARN_TRY_ASSIGN(const auto raw_pointer, table.u32());
    TARN_TRY(table.skip(16));  // relocations, line numbers, characteristics
    // The pointer is tested first so that the subtraction cannot wrap. In a file of 0x1000 bytes,
    // a pointer of 0xE00 leaves room for a raw size of up to 0x200.
    if (std::uint64_t{raw_pointer} > file.size() ||
        std::uint64_t{raw_size} > file.size() - raw_pointer) {
      return bad_section(header_offset,
                         "raw data of section " + std::to_string(i + 1) + " (" + section.name +
                             ", offset " + hex(raw_pointer) + ", size " + hex(raw_size) +
                             ") lies outside the file (size " + hex(file.size()) + ")");
    }
    // Added in 64 bits, since a 32-bit sum would wrap. Ending exactly at 4 GiB is allowed:
    // 0xFFFFF000 + 0x1000 passes.
    if (std::uint64_t{section.virtual_address} + raw_size > 0x1'0000'0000) {
      return bad_section(header_offset,
                         "section " + section.name + " reaches past the 4 GiB address space");
    }
    TARN_TRY_ASSIGN(section.raw, file.slice(raw_pointer, raw_size, "section data"));
    sections.push_back(std::move(section));
  }
  // Table order is kept because SectionMap gives an address to the first section that holds it.
  return SectionMap(std::move(sections));
}

}  // namespace

Result<PeHeaders> read_pe_headers(const BoundedReader& file) {
  TARN_TRY_ASSIGN(const auto lfanew, read_dos_header(file));
  TARN_TRY_ASSIGN(auto signature, file.slice(lfanew, 4, "PE signature"));
  TARN_TRY_ASSIGN(const auto pe, signature.u32());
  if (pe != 0x00004550) return not_pe(lfanew, "no PE signature at offset " + hex(lfanew));

  // Widened before the addition: an offset near 0xFFFFFFFF would wrap in 32 bits.
  const std::uint64_t coff_offset = std::uint64_t{lfanew} + 4;
  TARN_TRY_ASSIGN(auto coff_block, file.slice(coff_offset, coff_header_size, "COFF header"));
  TARN_TRY_ASSIGN(const auto coff, read_coff_header(coff_block));

  const std::uint64_t optional_offset = coff_offset + coff_header_size;
  TARN_TRY_ASSIGN(auto optional,
                  file.slice(optional_offset, coff.optional_header_size, "optional header"));
  PeHeaders out;
  TARN_TRY_ASSIGN(out.cli_header, read_optional_header(optional, out.pe32_plus));

  // The table starts where the COFF header's size says the optional header ends, not after the
  // last directory. With lfanew 0x80 and a size of 0xE0 that is 0x84 + 0x14 + 0xE0 = 0x178.
  const std::uint64_t table_offset = optional_offset + coff.optional_header_size;
  TARN_TRY_ASSIGN(auto table, file.slice(table_offset, section_header_size * coff.section_count,
                                         "section table"));
  TARN_TRY_ASSIGN(out.sections, read_section_table(file, table, coff.section_count));
  return out;
}

}  // namespace tarn::image
