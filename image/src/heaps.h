#pragma once

#include <cstdint>
#include <string>

#include "bounded_reader.h"
#include "byte_cursor.h"
#include "metadata_root.h"

namespace tarn::image {

// The #Strings, #GUID and #Blob heaps, with O(1) checks of an index into each so that the row
// walk stays linear in the image size however many rows share a string.
class Heaps {
 public:
  // Checks what is known of each heap up front: #Strings starts with its empty string.
  static Result<Heaps> read(const Streams& streams);

  // A string index is good when it is inside the heap and a NUL follows it inside the heap:
  // that is, when it is at or before the heap's last NUL.
  bool string_ok(std::uint32_t index) const noexcept { return index < strings_end_; }
  // GUID indexes count 16-byte units from 1; 0 is the null GUID.
  bool guid_ok(std::uint32_t index) const noexcept {
    return std::uint64_t{index} * 16 <= guids_.size();
  }
  // A blob index is good when it is inside the heap and its compressed length and data fit.
  bool blob_ok(std::uint32_t index) const noexcept { return entry_ok(blobs_, index); }

  // A #US index is good when its entry (a compressed length, then that many bytes) is in the
  // heap.
  bool user_string_ok(std::uint32_t index) const noexcept { return entry_ok(user_strings_, index); }

  // The data of the blob at a good index. In line, so that the reader stays in registers.
  [[gnu::always_inline]] Result<BoundedReader> blob_at(std::uint32_t index) const {
    BoundedReader blob = blobs_;
    TARN_TRY(blob.seek(index));
    TARN_TRY_ASSIGN(const auto length, blob.compressed());
    return blob.slice(blob.position(), length, "blob");
  }
  // The bytes of the blob at `index` where blob_at finds one, for walks that need no reader:
  // false where blob_at fails.
  bool blob_bytes(std::uint32_t index, std::span<const std::byte>& out) const noexcept {
    const std::span<const std::byte> heap = blobs_.bytes();
    if (index >= heap.size()) return false;
    ByteCursor entry(heap.subspan(index));
    std::uint32_t length = 0;
    if (!entry.compressed(length) || length > entry.remaining()) return false;
    out = heap.subspan(heap.size() - entry.remaining(), length);
    return true;
  }
  // The string at a good index.
  std::string string_at(std::uint32_t index) const;

  std::uint64_t string_heap_size() const noexcept { return strings_.size(); }
  const BoundedReader& strings() const noexcept { return strings_; }
  std::uint64_t guid_heap_size() const noexcept { return guids_.size(); }
  std::uint64_t blob_heap_size() const noexcept { return blobs_.size(); }
  const BoundedReader& blobs() const noexcept { return blobs_; }
  const BoundedReader& user_strings() const noexcept { return user_strings_; }

 private:
  // Read straight from the heap's bytes: the row walk asks this of every blob cell, the IL
  // walk of every string it loads.
  static bool entry_ok(const BoundedReader& heap, std::uint32_t index) noexcept {
    const std::span<const std::byte> bytes = heap.bytes();
    if (index >= bytes.size()) return false;
    const std::uint64_t left = bytes.size() - index;  // 1 or more
    const std::byte* p = bytes.data() + index;
    const auto byte = [p](unsigned i) { return std::to_integer<std::uint32_t>(p[i]); };
    const std::uint32_t first = byte(0);
    if ((first & 0x80) == 0) return first <= left - 1;
    if ((first & 0xC0) == 0x80) {
      return left >= 2 && (((first & 0x3F) << 8) | byte(1)) <= left - 2;
    }
    if ((first & 0xE0) == 0xC0) {
      return left >= 4 &&
             ((first & 0x1F) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)) <= left - 4;
    }
    return false;
  }

  BoundedReader strings_;
  std::uint64_t strings_end_ = 0;  // one past the last NUL of #Strings
  BoundedReader guids_;
  BoundedReader blobs_;
  BoundedReader user_strings_;
};

}  // namespace tarn::image
