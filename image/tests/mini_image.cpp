/*
 * Assembles a complete module image in memory from tables and heaps that a test can edit.
 * `minimal` seeds the smallest set of rows; `string` and `blob` append to a heap and return the
 * index to write into a row. `streams` turns that state into named streams, and `build` lays them
 * out behind a metadata root, wraps them in a section and puts the PE headers in front. Positions
 * follow from the current sizes, so `code` must be complete before a result of `resources_rva` is
 * used.
 */
#include "mini_image.h"

namespace tarn::image::testing {

Bytes& Bytes::u8(std::uint32_t v) {
  // The mask lets the wider writers pass their value unshifted: u16(0x1234) appends 34, then 12.
  data.push_back(static_cast<std::byte>(v & 0xFF));
  return *this;
}
Bytes& Bytes::u16(std::uint32_t v) {
  return u8(v).u8(v >> 8);
}
Bytes& Bytes::u32(std::uint32_t v) {
  return u16(v).u16(v >> 16);
}
Bytes& Bytes::u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
}
Bytes& Bytes::text(std::string_view s) {
  for (const char c : s) u8(static_cast<unsigned char>(c));
  return *this;
}
Bytes& Bytes::zeros(std::size_t n) {
  data.insert(data.end(), n, std::byte{0});
  return *this;
}
Bytes& Bytes::align(std::size_t n) {
  // The outer remainder makes an aligned size add nothing: with n = 4, size 5 gives 3 and size 8
  // gives 0. n must not be zero.
  return zeros((n - data.size() % n) % n);
}
Bytes& Bytes::append(const std::vector<std::byte>& more) {
  data.insert(data.end(), more.begin(), more.end());
  return *this;
}

MiniImage MiniImage::minimal() {
  MiniImage m;
  // Index 0 must mean the empty entry, so real strings start at 1: here 1, 10, 19 and 24.
  m.strings.u8(0);
  m.user_strings.u8(0);
  m.blobs.u8(0);
  m.guids.text("0123456789abcdef");
  const std::uint32_t module_name = m.string("mini.dll");
  const std::uint32_t type_name = m.string("<Module>");
  const std::uint32_t assembly_name = m.string("Mini");
  const std::uint32_t culture = m.string("xx-XX");
  m.tables[0x00].rows = 1;
  m.tables[0x00].data.u16(0).u16(module_name).u16(1).u16(0).u16(0);
  m.tables[0x02].rows = 1;
  // The two closing 1s are the first field and method rows; as those tables are absent, both
  // ranges are empty.
  m.tables[0x02].data.u32(0).u16(type_name).u16(0).u16(0).u16(1).u16(1);
  m.tables[0x20].rows = 1;
  m.tables[0x20]
      .data.u32(0x8004)
      .u16(1)
      .u16(2)
      .u16(3)
      .u16(4)
      .u32(0)
      .u16(0)
      .u16(assembly_name)
      .u16(culture);
  return m;
}

std::uint32_t MiniImage::string(std::string_view s) {
  const auto index = static_cast<std::uint32_t>(strings.size());
  strings.text(s).u8(0);
  return index;
}

std::uint32_t MiniImage::blob(const std::vector<std::byte>& b) {
  const auto index = static_cast<std::uint32_t>(blobs.size());
  // One byte holds a compressed length only up to 127, so b must be no longer than that.
  blobs.u8(static_cast<std::uint32_t>(b.size())).append(b);
  return index;
}

std::uint32_t MiniImage::resources_rva() const {
  // Must round as `build` pads: 5 bytes of code take 8, giving 0x2048 + 8 = 0x2050.
  return code_rva + static_cast<std::uint32_t>((code.size() + 3) / 4 * 4);
}

Bytes MiniImage::table_stream() const {
  std::uint64_t valid = extra_valid_bits;
  for (const auto& [id, table] : tables) valid |= std::uint64_t{1} << id;
  Bytes t;
  t.u32(0).u8(2).u8(0).u8(heap_sizes).u8(1).u64(valid).u64(0);
  // The map iterates by ascending table id, the order the format requires for both row counts and
  // rows.
  for (const auto& [id, table] : tables) t.u32(table.rows);
  for (const auto& [id, table] : tables) t.append(table.data.data);
  return t.align(4);
}

std::vector<MiniImage::Stream> MiniImage::streams() const {
  auto padded = [](Bytes b) { return b.align(4).data; };
  return {{"#~", table_stream().data},
          {"#Strings", padded(strings)},
          {"#US", padded(user_strings)},
          {"#GUID", guids.data},
          {"#Blob", padded(blobs)}};
}

std::vector<std::byte> MiniImage::build(const std::vector<Stream>& streams) const {
  // The metadata root: header, stream headers, then the streams in order.
  Bytes root;
  root.u32(0x424A5342).u16(1).u16(1).u32(0);
  const std::string version = "v4.0.30319";
  root.u32(12).text(version).zeros(12 - version.size());
  root.u16(0).u16(static_cast<std::uint32_t>(streams.size()));
  std::size_t headers = root.size();
  // A name takes its NUL and padding to four bytes: "#~" takes 4, "#Strings" 12. This must agree
  // with the header loop below, or every stream offset is wrong.
  for (const auto& s : streams) headers += 8 + (s.name.size() + 4) / 4 * 4;
  std::size_t offset = headers;
  for (const auto& s : streams) {
    root.u32(static_cast<std::uint32_t>(offset)).u32(static_cast<std::uint32_t>(s.data.size()));
    root.text(s.name).u8(0).align(4);
    offset += s.data.size();
  }
  for (const auto& s : streams) root.append(s.data);

  // The section: CLI header, code, resources, metadata.
  Bytes section;
  const std::uint32_t metadata_rva =
      resources_rva() + static_cast<std::uint32_t>((resources.size() + 3) / 4 * 4);
  section.u32(72).u16(2).u16(5);
  section.u32(metadata_rva).u32(static_cast<std::uint32_t>(root.size()));
  section.u32(cli_flags).u32(entry_point);
  section.u32(resources.size() == 0 ? 0 : resources_rva())
      .u32(static_cast<std::uint32_t>(resources.size()));
  // `code_rva` assumes a CLI header of exactly 72 bytes.
  section.zeros(72 - section.size());
  section.append(code.data).align(4).append(resources.data).align(4).append(root.data);
  section.align(0x200);

  // DOS header, PE signature, COFF header, PE32 optional header, one section header.
  Bytes image;
  image.text("MZ").zeros(0x3C - 2).u32(0x80).zeros(0x80 - 0x40);
  image.text("PE").u16(0);
  image.u16(0x14C).u16(1).u32(0).u32(0).u32(0).u16(224).u16(0x2102);
  image.u16(0x10B).u8(8).u8(0).u32(static_cast<std::uint32_t>(section.size())).u32(0).u32(0);
  image.u32(0).u32(section_rva).u32(section_rva).u32(0x400000).u32(0x2000).u32(0x200);
  image.u16(4).u16(0).u16(0).u16(0).u16(4).u16(0).u32(0);
  image.u32(section_rva + static_cast<std::uint32_t>((section.size() + 0x1FFF) / 0x2000 * 0x2000));
  image.u32(section_file_offset).u32(0).u16(3).u16(0x8540);
  image.u32(0x100000).u32(0x1000).u32(0x100000).u32(0x1000).u32(0).u32(16);
  for (int i = 0; i < 16; ++i) {
    if (i == 14) {
      image.u32(section_rva).u32(72);
    } else {
      image.u32(0).u32(0);
    }
  }
  image.text(".text").zeros(3).u32(static_cast<std::uint32_t>(section.size())).u32(section_rva);
  image.u32(static_cast<std::uint32_t>(section.size())).u32(section_file_offset);
  image.u32(0).u32(0).u16(0).u16(0).u32(0x60000020);
  // The headers end at 0x1A8, so 88 zeros follow; headers longer than 0x200 would make this
  // subtraction wrap.
  image.zeros(section_file_offset - image.size());
  image.append(section.data);
  return image.data;
}

}  // namespace tarn::image::testing
