/*
 * Checks that BoundedReader decodes integers, moves and slices without leaving its block. Each
 * test builds a small buffer, puts a reader over it and looks at both the result and the position
 * left behind. The buffer is a named local declared before the reader, so it outlives the reads.
 * Failures matter as much as successes: later steps in a test often rely on a refused call having
 * left the position alone.
 */
#include "bounded_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tarn::image {
namespace {

// std::byte takes no implicit conversion from integers, hence the cast; a value above 0xFF would
// keep only its low eight bits.
std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(BoundedReader, ReadsLittleEndianAndAdvances) {
  const auto data = bytes(
      {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
  BoundedReader r(data, 0x100, "test block");
  EXPECT_EQ(r.u8().value(), 0x01);
  EXPECT_EQ(r.u16().value(), 0x1234);
  EXPECT_EQ(r.u32().value(), 0x12345678u);
  EXPECT_EQ(r.u64().value(), 0x0123456789ABCDEFull);
  EXPECT_EQ(r.remaining(), 0u);
  // offset() counts from the base given to the constructor: 1 + 2 + 4 + 8 = 15 bytes read, so
  // 0x100 + 0xF = 0x10F.
  EXPECT_EQ(r.offset(), 0x100u + data.size());
}

TEST(BoundedReader, ReadPastTheEndFailsWithoutMoving) {
  const auto data = bytes({1, 2, 3});
  BoundedReader r(data, 0x40, "COFF header");
  ASSERT_TRUE(r.u16());
  const auto failed = r.u32();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ImageError::Code::truncated);
  // The error gives the absolute place where the read began, base 0x40 plus the two bytes already
  // taken, not the block's end at 0x43.
  EXPECT_EQ(failed.error().offset, 0x42u);
  EXPECT_EQ(failed.error().message,
            "COFF header needs 0x4 bytes at offset 0x42 but its block ends at 0x43");
  EXPECT_EQ(r.position(), 2u);
  EXPECT_EQ(r.u8().value(), 3);
  EXPECT_FALSE(r.u8());
  EXPECT_FALSE(r.take(1));
  // Taking nothing is valid even with no bytes left.
  EXPECT_TRUE(r.take(0));
}

TEST(BoundedReader, CompressedIntegers) {
  struct Case {
    std::vector<std::byte> encoded;
    std::uint32_t value;
    std::uint64_t length;
  };
  // The smallest and largest value of each length, plus one in between. The lead byte's top bits
  // give the length and are masked off, the rest is big-endian: 0xAE & 0x3F = 0x2E, then 0x57,
  // gives 0x2E57.
  const std::vector<Case> good = {
      {bytes({0x03}), 0x03, 1},
      {bytes({0x7F}), 0x7F, 1},
      {bytes({0x80, 0x80}), 0x80, 2},
      {bytes({0xAE, 0x57}), 0x2E57, 2},
      {bytes({0xBF, 0xFF}), 0x3FFF, 2},
      {bytes({0xC0, 0x00, 0x40, 0x00}), 0x4000, 4},
      {bytes({0xDF, 0xFF, 0xFF, 0xFF}), 0x1FFFFFFF, 4},
  };
  for (const auto& c : good) {
    BoundedReader r(c.encoded, 0, "blob");
    const auto value = r.compressed();
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(value.value(), c.value);
    EXPECT_EQ(r.position(), c.length);
  }
  // Invalid lead bytes, and encodings whose bytes run out.
  const std::vector<std::vector<std::byte>> bad = {bytes({}), bytes({0xE0}), bytes({0xFF, 0, 0, 0}),
                                                   bytes({0x80}), bytes({0xC0, 0, 0})};
  for (const auto& encoded : bad) {
    BoundedReader r(encoded, 0, "blob");
    EXPECT_FALSE(r.compressed());
    EXPECT_EQ(r.position(), 0u);
  }
}

TEST(BoundedReader, SliceStaysInsideAndCannotWrap) {
  const std::vector<std::byte> data(16);
  const BoundedReader r(data, 0x1000, "stream");
  const auto inner = r.slice(4, 8, "inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner.value().base(), 0x1004u);
  EXPECT_EQ(inner.value().size(), 8u);
  EXPECT_TRUE(r.slice(16, 0, "empty at end"));
  constexpr auto huge = std::numeric_limits<std::uint64_t>::max();
  // Adding offset and length would wrap for several of these: 8 + (huge - 7) is 0 in 64 bits,
  // which a plain sum test would accept. {17, 0} is empty but starts past the end.
  for (const auto& [offset, length] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {12, 5}, {17, 0}, {1, huge}, {huge, 1}, {huge, huge}, {8, huge - 7}}) {
    EXPECT_FALSE(r.slice(offset, length, "bad")) << offset << " " << length;
  }
  // A slice cannot be read past either, though its parent goes on.
  BoundedReader small = r.slice(0, 2, "small").value();
  EXPECT_FALSE(small.u32());
}

TEST(BoundedReader, SeekSkipAndAlign) {
  const std::vector<std::byte> data(10);
  BoundedReader r(data, 0, "block");
  EXPECT_TRUE(r.seek(10));
  EXPECT_FALSE(r.seek(11));
  EXPECT_TRUE(r.seek(5));
  EXPECT_TRUE(r.align(4));
  EXPECT_EQ(r.position(), 8u);
  EXPECT_TRUE(r.align(4));
  EXPECT_EQ(r.position(), 8u);
  EXPECT_FALSE(r.skip(3));
  // Passes only because the refused skip(3) stayed at 8; this one lands exactly on the end, 10.
  EXPECT_TRUE(r.skip(2));
  EXPECT_TRUE(r.seek(9));
  EXPECT_FALSE(r.align(4));  // the padding is not there
  // From position 9 the sum would wrap to 8, which looks like a place inside the block.
  EXPECT_FALSE(r.skip(std::numeric_limits<std::uint64_t>::max()));
}

TEST(BoundedReader, IndexWidths) {
  const auto data = bytes({0x34, 0x12, 0x78, 0x56});
  BoundedReader r(data, 0, "row");
  EXPECT_EQ(r.index(2).value(), 0x1234u);
  EXPECT_TRUE(r.seek(0));
  EXPECT_EQ(r.index(4).value(), 0x56781234u);
  EXPECT_FALSE(r.index(2));
}

}  // namespace
}  // namespace tarn::image
