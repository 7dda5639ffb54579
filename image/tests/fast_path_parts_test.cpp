// The parts the image check's fast paths read through, each against what it stands in for:
// ByteCursor against BoundedReader, Heaps::blob_bytes against Heaps::blob_at, SeenIndexes (as a
// bitmap and as a set) against a plain set, and MemberKinds against the member rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "byte_cursor.h"
#include "fast_paths.h"
#include "image_test_support.h"
#include "member_kinds.h"
#include "seen_indexes.h"

namespace tarn::image::testing {
namespace {

// Every first byte, followed by 0 to 4 more bytes: the same value, the same bytes taken, and
// the same refusals (cut short, or the invalid 111xxxxx form).
TEST(FastPathParts, ByteCursorReadsCompressedIntegersAsTheBoundedReaderDoes) {
  for (unsigned first = 0; first < 256; ++first) {
    for (std::size_t length = 1; length <= 5; ++length) {
      std::vector<std::byte> bytes(length, std::byte{0xA5});
      bytes[0] = static_cast<std::byte>(first);
      BoundedReader reader(bytes, 0, "blob");
      ByteCursor cursor(bytes);
      const auto expected = reader.compressed();
      std::uint32_t value = 0;
      const bool ok = cursor.compressed(value);
      SCOPED_TRACE("first byte " + std::to_string(first) + ", " + std::to_string(length) +
                   " bytes");
      ASSERT_EQ(ok, expected.ok());
      if (!ok) continue;
      EXPECT_EQ(value, expected.value());
      EXPECT_EQ(cursor.remaining(), reader.remaining());
    }
  }
  ByteCursor empty(std::span<const std::byte>{});
  std::uint32_t value = 0;
  std::uint8_t byte = 0;
  EXPECT_FALSE(empty.compressed(value));
  EXPECT_FALSE(empty.u8(byte));
  EXPECT_FALSE(empty.peek(byte));
  EXPECT_FALSE(empty.skip());
}

// At every index of real blob heaps (lengths of one, two and four bytes), and past their ends.
TEST(FastPathParts, BlobBytesFindsWhatBlobAtFindsAtEveryIndex) {
  for (const auto& name : {fixture("IlCounter.dll"), fixture("ImageShapes.dll"),
                           std::filesystem::path("/usr/lib/mono/4.5/mscorlib.dll")}) {
    const auto image = read_metadata(read_file(name));
    ASSERT_NE(image, nullptr) << name;
    const Heaps& heaps = *image->heaps;
    long found = 0;
    for (std::uint64_t i = 0; i <= heaps.blob_heap_size() + 2; ++i) {
      const auto index = static_cast<std::uint32_t>(i);
      std::span<const std::byte> bytes;
      const bool ok = heaps.blob_bytes(index, bytes);
      const auto reader = heaps.blob_at(index);
      ASSERT_EQ(ok, reader.ok()) << name << " index " << index;
      if (!ok) continue;
      ++found;
      EXPECT_EQ(bytes.data(), reader.value().bytes().data()) << name << " index " << index;
      EXPECT_EQ(bytes.size(), reader.value().bytes().size()) << name << " index " << index;
    }
    EXPECT_GT(found, 10) << name;
    std::span<const std::byte> bytes;
    EXPECT_FALSE(heaps.blob_bytes(0xFFFFFFFF, bytes));
  }
}

// Indexes below the limit are remembered until forget_all; the first insert of any index says
// it is new. Both forms, with the limit's own edges.
TEST(FastPathParts, SeenIndexesRemembersAsASetDoes) {
  std::mt19937_64 rng(0x5EE1);
  for (const std::uint64_t limit : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    for (const bool bitmap : {true, false}) {
      const std::uint64_t most_keys = 3000;
      // On the heap: GCC 12 at -O3 misreads the inlined optional of a stack object as unset.
      const auto seen = std::make_unique<SeenIndexes>(limit, bitmap ? limit + 1 : 0, most_keys);
      std::set<std::uint32_t> model;
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 1000; ++i) {
          const auto index = static_cast<std::uint32_t>(rng() % (limit + 70));
          const bool fresh = seen->insert(index);
          const bool was_new = model.insert(index).second;
          SCOPED_TRACE("limit " + std::to_string(limit) + (bitmap ? " bitmap" : " set") +
                       ", index " + std::to_string(index));
          if (index < limit || was_new) {
            ASSERT_EQ(fresh, was_new);
          }
        }
        seen->forget_all();
        model.clear();
      }
    }
  }
}

// The kinds the signature walk notes and the IL walk relies on.
TEST(FastPathParts, MemberKindsFollowTheFlagsAndTheCallingConvention) {
  using K = MemberKinds;
  constexpr std::uint32_t is_static = 0x0010;
  struct Case {
    const char* name;
    bool method_def;
    std::uint32_t flags;
    std::uint8_t convention;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"instance method", true, 0x0006, 0x20, K::known | K::method | K::instance},
      {"static method", true, is_static, 0x00, K::known | K::method},
      {"static method whose signature has this", true, is_static | 0x0006, 0x20,
       K::known | K::method},
      {"method without this", true, 0x0006, 0x00, K::known | K::method},
      {"method def whose signature reads as a field's", true, 0x0006, 0x06, K::known | K::method},
      {"field ref", false, 0, 0x06, K::known},
      {"field ref with a this bit", false, 0, 0x26, K::known},
      {"method ref with this", false, 0, 0x20, K::known | K::method | K::instance},
      {"vararg method ref with explicit this", false, 0, 0x65, K::known | K::method | K::instance},
      {"static method ref", false, 0, 0x00, K::known | K::method},
      {"generic static method ref", false, 0, 0x10, K::known | K::method},
  };
  for (const auto& c : cases) {
    const auto kind =
        c.method_def ? K::of_method_def(c.flags, c.convention) : K::of_member_ref(c.convention);
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_NE(kind, 0) << c.name << ": 0 means not known yet";
  }
}

}  // namespace
}  // namespace tarn::image::testing
