// The folding CRC-32 against zlib's, which every ZIP tool agrees with.
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Both sides share zlib's convention: start from 0, and pass a returned CRC back in to continue
// it.
std::uint32_t zlib_crc(std::uint32_t crc, const std::byte* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

// The fixed seed gives the same bytes on every run, so a failure can be reproduced. Each byte
// keeps the low 8 bits of one generator draw.
std::vector<std::byte> random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::byte> bytes(size);
  for (std::byte& b : bytes) b = static_cast<std::byte>(random());
  return bytes;
}

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  // Every length around the fold's edges (64-byte blocks, 16-byte lanes, the 256-byte start),
  // at every offset within a lane, from a start value of 0 and from a running CRC.
  const std::vector<std::byte> bytes = random_bytes(4096 + 64, 1);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    // The furthest read ends at 15 + 1100 = 1115, well inside the 4160-byte buffer. Size 0 expects
    // the start value back unchanged.
    for (std::size_t size = 0; size <= 1100; ++size) {
      const std::byte* p = bytes.data() + offset;
      ASSERT_EQ(tarn::engine::detail::crc32(0, p, size), zlib_crc(0, p, size))
          << "offset " << offset << ", size " << size;
      ASSERT_EQ(tarn::engine::detail::crc32(0x12345678, p, size), zlib_crc(0x12345678, p, size))
          << "offset " << offset << ", size " << size;
    }
  }
}

TEST(Crc32, MatchesZlibOnLargeAndUniformData) {
  // 3 << 20 is a multiple of 64, so the extra 13 bytes leave a tail shorter than one 16-byte lane.
  for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{3} << 20) + 13}) {
    const std::vector<std::byte> noise = random_bytes(size, static_cast<std::uint32_t>(size));
    EXPECT_EQ(tarn::engine::detail::crc32(0, noise.data(), size), zlib_crc(0, noise.data(), size));
    // Zero bytes add no set bits, so that result depends only on the start state and the length.
    for (const std::byte fill : {std::byte{0x00}, std::byte{0xFF}}) {
      const std::vector<std::byte> uniform(size, fill);
      EXPECT_EQ(tarn::engine::detail::crc32(0, uniform.data(), size),
                zlib_crc(0, uniform.data(), size));
    }
  }
}

TEST(Crc32, ContinuesAcrossPieces) {
  const std::vector<std::byte> bytes = random_bytes(10000, 7);
  const std::uint32_t whole = zlib_crc(0, bytes.data(), bytes.size());
  // Cuts at 0 and at the full size make one piece empty, which must pass the CRC through. 255 and
  // 256 sit either side of the fold's start, and 4097 leaves the second piece one byte past a lane
  // boundary.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
                                std::size_t{4097}, bytes.size()}) {
    const std::uint32_t first = tarn::engine::detail::crc32(0, bytes.data(), cut);
    EXPECT_EQ(tarn::engine::detail::crc32(first, bytes.data() + cut, bytes.size() - cut), whole)
        << "cut at " << cut;
  }
}

TEST(Crc32, KnownValue) {
  // The check value of CRC-32/ISO-HDLC.
  const char* text = "123456789";
  // The length of 9 leaves out the terminating NUL. This check doesn't depend on zlib.
  EXPECT_EQ(tarn::engine::detail::crc32(0, reinterpret_cast<const std::byte*>(text), 9),
            0xCBF43926u);
}

}  // namespace
