#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::image::testing {

// Little-endian bytes, appended field by field.
class Bytes {
 public:
  Bytes& u8(std::uint32_t v);
  Bytes& u16(std::uint32_t v);
  Bytes& u32(std::uint32_t v);
  Bytes& u64(std::uint64_t v);
  Bytes& text(std::string_view s);  // the characters, no terminator
  Bytes& zeros(std::size_t n);
  Bytes& align(std::size_t n);
  Bytes& append(const std::vector<std::byte>& more);

  std::size_t size() const { return data.size(); }
  std::vector<std::byte> data;
};

// A module image made from scratch, byte by byte as ECMA-335 lays it out: one PE32 section
// holding the CLI header, then `code` (method bodies, field data), then `resources`, then the
// metadata. Tests fill in tables and heaps to make exactly the case they need. The builder
// knows nothing of the validator.
struct MiniImage {
  struct Table {
    std::uint32_t rows = 0;
    Bytes data;
  };
  struct Stream {
    std::string name;
    std::vector<std::byte> data;
  };

  static constexpr std::uint32_t section_rva = 0x2000;
  static constexpr std::uint32_t section_file_offset = 0x200;
  static constexpr std::uint32_t code_rva = section_rva + 72;

  // Module row "mini.dll", the <Module> TypeDef row, Assembly row "Mini" 1.2.3.4 culture
  // "xx-XX"; every heap starts with its empty entry; one GUID.
  static MiniImage minimal();

  // Adds a string to #Strings, a blob (with its length prefix) to #Blob; returns the index.
  std::uint32_t string(std::string_view s);
  std::uint32_t blob(const std::vector<std::byte>& b);

  std::uint32_t resources_rva() const;

  // The default streams: #~ from `tables`, then #Strings, #US, #GUID, #Blob.
  std::vector<Stream> streams() const;
  Bytes table_stream() const;
  std::vector<std::byte> build() const { return build(streams()); }
  std::vector<std::byte> build(const std::vector<Stream>& streams) const;

  std::uint8_t heap_sizes = 0;
  std::uint64_t extra_valid_bits = 0;  // set in the mask without a row count
  std::map<std::uint8_t, Table> tables;
  Bytes strings, user_strings, guids, blobs;
  Bytes code;
  Bytes resources;
  std::uint32_t cli_flags = 1;  // IL only
  std::uint32_t entry_point = 0;
};

}  // namespace tarn::image::testing
