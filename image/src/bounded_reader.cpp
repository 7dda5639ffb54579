#include "bounded_reader.h"

#include "image_error.h"

namespace tarn::image {

Status BoundedReader::need(std::uint64_t count) const noexcept {
  // pos_ <= size() always holds, so the subtraction cannot wrap.
  if (count <= size() - pos_) return {};
  return truncated(what_, offset(), count, base_ + size());
}

std::uint32_t BoundedReader::assemble(unsigned width) noexcept {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= std::to_integer<std::uint32_t>(block_[pos_ + i]) << (8 * i);
  }
  pos_ += width;
  return value;
}

Status BoundedReader::seek(std::uint64_t position) noexcept {
  if (position > size()) return truncated(what_, base_ + position, 0, base_ + size());
  pos_ = position;
  return {};
}

Status BoundedReader::skip(std::uint64_t count) noexcept {
  TARN_TRY(need(count));
  pos_ += count;
  return {};
}

Status BoundedReader::align(std::uint64_t alignment) noexcept {
  const std::uint64_t rest = pos_ % alignment;
  return rest == 0 ? Status{} : skip(alignment - rest);
}

Result<std::uint8_t> BoundedReader::u8() noexcept {
  TARN_TRY(need(1));
  return static_cast<std::uint8_t>(assemble(1));
}

Result<std::uint16_t> BoundedReader::u16() noexcept {
  TARN_TRY(need(2));
  return static_cast<std::uint16_t>(assemble(2));
}

Result<std::uint32_t> BoundedReader::u32() noexcept {
  TARN_TRY(need(4));
  return assemble(4);
}

Result<std::uint64_t> BoundedReader::u64() noexcept {
  TARN_TRY(need(8));
  const std::uint64_t low = assemble(4);
  const std::uint64_t high = assemble(4);
  return low | (high << 32);
}

Result<std::uint32_t> BoundedReader::index(unsigned width) noexcept {
  TARN_TRY(need(width));
  return assemble(width);
}

Result<std::uint32_t> BoundedReader::compressed() noexcept {
  TARN_TRY(need(1));
  const auto first = std::to_integer<std::uint32_t>(block_[pos_]);
  if ((first & 0x80) == 0) {
    pos_ += 1;
    return first;
  }
  if ((first & 0xC0) == 0x80) {
    TARN_TRY(need(2));
    const auto second = std::to_integer<std::uint32_t>(block_[pos_ + 1]);
    pos_ += 2;
    return ((first & 0x3F) << 8) | second;
  }
  if ((first & 0xE0) == 0xC0) {
    TARN_TRY(need(4));
    std::uint32_t value = first & 0x1F;
    for (unsigned i = 1; i < 4; ++i) {
      value = (value << 8) | std::to_integer<std::uint32_t>(block_[pos_ + i]);
    }
    pos_ += 4;
    return value;
  }
  return bad_reference(
      offset(), std::string(what_) + ": invalid compressed integer at offset " + hex(offset()));
}

Result<std::span<const std::byte>> BoundedReader::take(std::uint64_t count) noexcept {
  TARN_TRY(need(count));
  const auto bytes = block_.subspan(pos_, count);
  pos_ += count;
  return bytes;
}

Result<BoundedReader> BoundedReader::slice(std::uint64_t offset, std::uint64_t length,
                                           const char* what) const noexcept {
  if (offset > size() || length > size() - offset) {
    return truncated(what, base_ + offset, length, base_ + size());
  }
  return BoundedReader(block_.subspan(offset, length), base_ + offset, what);
}

}  // namespace tarn::image
