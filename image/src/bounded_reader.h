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

  Status seek(std::uint64_t position) noexcept;
  Status skip(std::uint64_t count) noexcept;
  // Moves the cursor to the next multiple of `alignment` counted from the block's start.
  Status align(std::uint64_t alignment) noexcept;

  Result<std::uint8_t> u8() noexcept;
  Result<std::uint16_t> u16() noexcept;
  Result<std::uint32_t> u32() noexcept;
  Result<std::uint64_t> u64() noexcept;
  // A 2- or 4-byte index, as metadata tables store them.
  Result<std::uint32_t> index(unsigned width) noexcept;
  // An unsigned compressed integer (1, 2 or 4 bytes; the pattern 111xxxxx is invalid).
  Result<std::uint32_t> compressed() noexcept;
  // The next `count` bytes.
  Result<std::span<const std::byte>> take(std::uint64_t count) noexcept;

  // The bytes [offset, offset + length) of this block, as a block of its own named `what`.
  Result<BoundedReader> slice(std::uint64_t offset, std::uint64_t length,
                              const char* what) const noexcept;

 private:
  Status need(std::uint64_t count) const noexcept;
  std::uint32_t assemble(unsigned width) noexcept;

  std::span<const std::byte> block_;
  std::uint64_t base_ = 0;
  std::uint64_t pos_ = 0;
  const char* what_ = "image";
};

}  // namespace tarn::image
