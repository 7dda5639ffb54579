#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "result.h"

namespace tarn::image {

// A cursor over one block of the image that cannot be read past. Every read compares the
// byte count with what is left, in unsigned 64-bit so that no sum can wrap; integers are
// assembled byte by byte, little-endian. Sub-blocks come only from the checked `slice`. A
// block knows its offset in the whole image, for messages, and a name, for the same reason.
class BoundedReader {
 public:
  BoundedReader() noexcept = default;
  // `base` is the offset of the block's first byte in the image; `what` names the block
  // (a string literal: the reader keeps the pointer).
  BoundedReader(std::span<const std::byte> block, std::uint64_t base, const char* what) noexcept
      : block_(block), base_(base), what_(what) {}

  std::uint64_t size() const noexcept { return block_.size(); }
  std::uint64_t position() const noexcept { return pos_; }
  std::uint64_t remaining() const noexcept { return block_.size() - pos_; }
  // Offset in the image of the block's first byte, and of the cursor.
  std::uint64_t base() const noexcept { return base_; }
  std::uint64_t offset() const noexcept { return base_ + pos_; }
  const char* what() const noexcept { return what_; }

  Status seek(std::uint64_t position) noexcept {
    if (position > size()) [[unlikely]]
      return past_end(position);
    pos_ = position;
    return {};
  }
  Status skip(std::uint64_t count) noexcept {
    if (!has(count)) [[unlikely]]
      return short_of(count);
    pos_ += count;
    return {};
  }
  // Moves the cursor to the next multiple of `alignment` counted from the block's start.
  Status align(std::uint64_t alignment) noexcept {
    const std::uint64_t rest = pos_ % alignment;
    return rest == 0 ? Status{} : skip(alignment - rest);
  }

  Result<std::uint8_t> u8() noexcept {
    if (!has(1)) [[unlikely]]
      return short_of(1);
    return static_cast<std::uint8_t>(assemble(1));
  }
  Result<std::uint16_t> u16() noexcept {
    if (!has(2)) [[unlikely]]
      return short_of(2);
    return static_cast<std::uint16_t>(assemble(2));
  }
  Result<std::uint32_t> u32() noexcept {
    if (!has(4)) [[unlikely]]
      return short_of(4);
    return assemble(4);
  }
  Result<std::uint64_t> u64() noexcept {
    if (!has(8)) [[unlikely]]
      return short_of(8);
    const std::uint64_t low = assemble(4);
    const std::uint64_t high = assemble(4);
    return low | (high << 32);
  }
  // A 2- or 4-byte index, as metadata tables store them.
  Result<std::uint32_t> index(unsigned width) noexcept {
    if (!has(width)) [[unlikely]]
      return short_of(width);
    return assemble(width);
  }
  // An unsigned compressed integer (1, 2 or 4 bytes; the pattern 111xxxxx is invalid).
  Result<std::uint32_t> compressed() noexcept {
    if (!has(1)) [[unlikely]]
      return short_of(1);
    const auto first = std::to_integer<std::uint32_t>(block_[pos_]);
    if ((first & 0x80) == 0) {
      pos_ += 1;
      return first;
    }
    if ((first & 0xC0) == 0x80) {
      if (!has(2)) [[unlikely]]
        return short_of(2);
      const auto second = std::to_integer<std::uint32_t>(block_[pos_ + 1]);
      pos_ += 2;
      return ((first & 0x3F) << 8) | second;
    }
    if ((first & 0xE0) == 0xC0) {
      if (!has(4)) [[unlikely]]
        return short_of(4);
      std::uint32_t value = first & 0x1F;
      for (unsigned i = 1; i < 4; ++i) {
        value = (value << 8) | std::to_integer<std::uint32_t>(block_[pos_ + i]);
      }
      pos_ += 4;
      return value;
    }
    return bad_compressed();
  }
  // The next `count` bytes.
  Result<std::span<const std::byte>> take(std::uint64_t count) noexcept {
    if (!has(count)) [[unlikely]]
      return short_of(count);
    const auto bytes = block_.subspan(pos_, count);
    pos_ += count;
    return bytes;
  }

  // The whole block, wherever the cursor is.
  std::span<const std::byte> bytes() const noexcept { return block_; }

  // Whether `count` more bytes are there. pos_ <= size() always holds, so the subtraction
  // cannot wrap.
  bool has(std::uint64_t count) const noexcept { return count <= size() - pos_; }
  // The byte at the cursor plus `at`, and the `width`-byte little-endian integer there,
  // without a bounds check: for callers that have checked a whole row or block with has().
  std::uint8_t peek_u8(std::uint64_t at = 0) const noexcept {
    return std::to_integer<std::uint8_t>(block_[pos_ + at]);
  }
  std::uint32_t peek_index(std::uint64_t at, unsigned width) const noexcept {
    return index_at(pos_ + at, width);
  }
  // The index of `width` bytes at `at` of the block, wherever the cursor is; the caller has
  // made sure that it lies inside. Table cells are 2 or 4 bytes wide: those two are read
  // without a loop.
  std::uint32_t index_at(std::uint64_t at, unsigned width) const noexcept {
    const std::byte* p = block_.data() + at;
    const auto byte = [p](unsigned i) { return std::to_integer<std::uint32_t>(p[i]); };
    if (width == 2) return byte(0) | byte(1) << 8;
    if (width == 4) return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= byte(i) << (8 * i);
    return value;
  }

  // The bytes [offset, offset + length) of this block, as a block of its own named `what`.
  Result<BoundedReader> slice(std::uint64_t offset, std::uint64_t length,
                              const char* what) const noexcept {
    if (offset > size() || length > size() - offset) [[unlikely]] {
      return slice_past_end(offset, length, what);
    }
    return BoundedReader(block_.subspan(offset, length), base_ + offset, what);
  }

 private:
  // The errors, built out of line only when a read fails.
  [[gnu::cold, gnu::noinline]] ImageError short_of(std::uint64_t count) const noexcept;
  [[gnu::cold, gnu::noinline]] ImageError past_end(std::uint64_t position) const noexcept;
  [[gnu::cold, gnu::noinline]] ImageError bad_compressed() const noexcept;
  [[gnu::cold, gnu::noinline]] ImageError slice_past_end(std::uint64_t offset, std::uint64_t length,
                                                         const char* what) const noexcept;

  std::uint32_t assemble(unsigned width) noexcept {
    const std::uint32_t value = peek_index(0, width);
    pos_ += width;
    return value;
  }

  std::span<const std::byte> block_;
  std::uint64_t base_ = 0;
  std::uint64_t pos_ = 0;
  const char* what_ = "image";
};

}  // namespace tarn::image
