/*
 * Breaks one named ZIP entry of a bundle file in a chosen way. The whole file is read into memory,
 * the end record leads to the central directory, and the directory is walked until an entry has
 * the wanted name. Bytes are then overwritten without moving any, so recorded offsets stay true,
 * and the file is written back. An error found before that point leaves the file as it was.
 */
#include "bundle_patch.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::boot::testing {

namespace {

constexpr std::size_t kLead = 4;  // bytes in front of the archive
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint16_t kMethodNobodyReads =
    6;  // "imploded": long out of use, read by nothing here

struct Bytes {
  std::vector<unsigned char> data;
  std::filesystem::path file;

  // Subtracting after the first test keeps the sum `at + n` from wrapping round when an offset
  // taken from the archive is huge.
  void need(std::size_t at, std::size_t n) const {
    if (at > data.size() || n > data.size() - at) {
      throw std::runtime_error(file.string() + ": archive structure runs past the end");
    }
  }
  std::uint32_t u16(std::size_t at) const {
    need(at, 2);
    return data[at] | (data[at + 1] << 8);
  }
  // ZIP numbers are little-endian: the bytes 50 4B 01 02 read as 0x02014b50. The halves come as
  // unsigned 32-bit values, so the shift by 16 cannot overflow a signed int.
  std::uint32_t u32(std::size_t at) const {
    need(at, 4);
    return u16(at) | (u16(at + 2) << 16);
  }
  void put16(std::size_t at, std::uint16_t v) {
    need(at, 2);
    data[at] = static_cast<unsigned char>(v & 0xFF);
    data[at + 1] = static_cast<unsigned char>(v >> 8);
  }
};

}  // namespace

void damage_entry(const std::filesystem::path& bundle, std::string_view entry_name,
                  EntryDamage damage) {
  Bytes b;
  b.file = bundle;
  {
    std::ifstream in(bundle, std::ios::binary);
    b.data.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The end-of-directory record is the last 22 bytes when the archive has no comment.
  if (b.data.size() < kLead + 22) throw std::runtime_error(bundle.string() + ": too short");
  std::size_t end = b.data.size() - 22;
  // An archive comment leaves the record further from the end of the file, so the search steps
  // back one byte at a time, as far as the archive's first byte.
  while (b.u32(end) != kEndOfDirectory) {
    if (end == kLead) throw std::runtime_error(bundle.string() + ": no end of directory");
    --end;
  }
  const std::size_t count = b.u16(end + 10);
  // Recorded offsets count from the archive's start, so the lead bytes are added.
  std::size_t at = kLead + b.u32(end + 16);
  for (std::size_t i = 0; i < count; ++i) {
    if (b.u32(at) != kDirectoryEntry) throw std::runtime_error(bundle.string() + ": bad directory");
    const std::size_t name_length = b.u16(at + 28);
    const std::size_t extra_length = b.u16(at + 30);
    const std::size_t comment_length = b.u16(at + 32);
    b.need(at + 46, name_length);
    const std::string name(b.data.begin() + static_cast<std::ptrdiff_t>(at + 46),
                           b.data.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_length));
    if (name == entry_name) {
      const std::size_t local = kLead + b.u32(at + 42);
      if (b.u32(local) != kLocalHeader) throw std::runtime_error(bundle.string() + ": bad header");
      if (damage == EntryDamage::unsupported_method) {
        b.put16(at + 10, kMethodNobodyReads);
        b.put16(local + 8, kMethodNobodyReads);
      } else if (damage == EntryDamage::crc_mismatch) {
        // Flipping sixteen bits gives a different CRC whatever it was before.
        b.put16(at + 16, static_cast<std::uint16_t>(b.u16(at + 16) ^ 0xFFFF));
        b.put16(local + 14, static_cast<std::uint16_t>(b.u16(local + 14) ^ 0xFFFF));
      } else if (damage == EntryDamage::huge_declared_size) {
        // Both copies of the uncompressed size become 0xFFFFFF00, which is 4294967040.
        for (std::size_t field : {at + 24, local + 22}) {
          b.put16(field, 0xFF00);
          b.put16(field + 2, 0xFFFF);
        }
      } else {
        // The local header's own lengths lead to the data, since its extra field may differ in
        // length from the directory's.
        const std::size_t data_at = local + 30 + b.u16(local + 26) + b.u16(local + 28);
        const std::size_t size = b.u32(at + 20);
        b.need(data_at, size);
        // 0xFF starts a deflate block of the reserved type: no inflater accepts it.
        for (std::size_t k = 0; k < size; ++k) b.data[data_at + k] = 0xFF;
      }
      std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data.data()),
                static_cast<std::streamsize>(b.data.size()));
      if (!out) throw std::runtime_error(bundle.string() + ": cannot write");
      return;
    }
    at += 46 + name_length + extra_length + comment_length;
  }
  throw std::runtime_error(bundle.string() + ": no entry " + std::string(entry_name));
}

}  // namespace tarn::boot::testing
