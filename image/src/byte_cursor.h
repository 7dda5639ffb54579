#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarn::image {

// A cursor over a block the bounded reader has already cut out of the image (a blob), for walks
// that only need a yes or no: each read says whether its bytes were there and moves on, with no
// message and no Result to hand back. It cannot read past the block's end.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::byte> bytes) noexcept
      : at_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(at_ + bytes.size()) {}

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - at_); }

  bool u8(std::uint8_t& out) noexcept {
    if (at_ == end_) return false;
    out = *at_++;
    return true;
  }
  bool peek(std::uint8_t& out) const noexcept {
    if (at_ == end_) return false;
    out = *at_;
    return true;
  }
  bool skip() noexcept {
    if (at_ == end_) return false;
    ++at_;
    return true;
  }
  // An unsigned compressed integer, as BoundedReader::compressed reads it: 1, 2 or 4 bytes; the
  // pattern 111xxxxx is invalid.
  bool compressed(std::uint32_t& out) noexcept {
    if (at_ == end_) return false;
    const std::uint32_t first = *at_;
    if ((first & 0x80) == 0) {
      out = first;
      at_ += 1;
      return true;
    }
    if ((first & 0xC0) == 0x80) {
      if (remaining() < 2) return false;
      out = (first & 0x3F) << 8 | at_[1];
      at_ += 2;
      return true;
    }
    if ((first & 0xE0) == 0xC0) {
      if (remaining() < 4) return false;
      out =
          (first & 0x1F) << 24 | std::uint32_t{at_[1]} << 16 | std::uint32_t{at_[2]} << 8 | at_[3];
      at_ += 4;
      return true;
    }
    return false;
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

}  // namespace tarn::image
