// Truncated and randomly damaged images: whatever the damage, the validator returns an
// identity or an ImageError, and never crashes or hangs (the test's time-out catches a hang).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "image_test_support.h"

namespace tarn::image::testing {
namespace {

using Image = std::vector<std::byte>;

// Validates and checks the outcome is well-formed; returns whether the image passed.
bool outcome_is_sound(std::span<const std::byte> image, const std::string& what) {
  const auto result = validate_image(image);
  if (const auto* id = std::get_if<AssemblyIdentity>(&result)) {
    EXPECT_FALSE(id->name.empty()) << what;
    return true;
  }
  const auto& error = std::get<ImageError>(result);
  EXPECT_FALSE(error.message.empty()) << what;
  // Only a truncation may point past the end: at the structure that is missing.
  if (error.code != ImageError::Code::truncated) {
    EXPECT_LE(error.offset, image.size()) << what << ": " << describe(error);
  }
  return false;
}

// The small images every damage test runs on: compiled fixtures and small class libraries.
std::vector<std::filesystem::path> small_images() {
  return {fixture("IlCounter.dll"), fixture("ImageShapes.dll"),
          "/usr/lib/mono/4.5/Mono.Tasklets.dll", "/usr/lib/mono/4.5/CustomMarshalers.dll"};
}

TEST(Truncation, EveryLengthOfTheFixturesFails) {
  for (const auto& path : {fixture("IlCounter.dll"), fixture("ImageShapes.dll")}) {
    const Image image = read_file(path);
    const auto at = landmarks(image);
    // The last section's data ends at the file's end, so any cut loses needed bytes.
    ASSERT_EQ(*std::max_element(at.section_ends.begin(), at.section_ends.end()), image.size());
    for (std::size_t length = 0; length < image.size(); ++length) {
      const std::span<const std::byte> cut(image.data(), length);
      ASSERT_FALSE(
          outcome_is_sound(cut, path.filename().string() + " cut at " + std::to_string(length)));
    }
  }
}

// The ends of the headers and of each table, the starts of every stream and table.
std::vector<std::uint64_t> boundaries(const Image& image) {
  const auto at = landmarks(image);
  std::vector<std::uint64_t> out = {0x40,
                                    at.lfanew,
                                    at.lfanew + 4,
                                    at.optional_header,
                                    at.section_table,
                                    at.cli_header,
                                    at.cli_header + 72,
                                    at.metadata,
                                    at.tables_stream,
                                    at.tables_stream + 24,
                                    at.strings_heap,
                                    at.blob_heap};
  out.insert(out.end(), at.row_count_offsets.begin(), at.row_count_offsets.end());
  out.insert(out.end(), at.table_starts.begin(), at.table_starts.end());
  out.insert(out.end(), at.section_ends.begin(), at.section_ends.end());
  return out;
}

TEST(Truncation, RealImagesCutAtBoundariesAndRandomLengthsFail) {
  std::mt19937_64 random(20240611);
  for (const auto& path : {std::filesystem::path("/usr/lib/mono/4.5/mscorlib.dll"),
                           std::filesystem::path("/usr/lib/mono/4.5/System.Xml.dll"),
                           std::filesystem::path("/usr/lib/mono/4.5/Mono.Tasklets.dll")}) {
    const Image image = read_file(path);
    std::set<std::uint64_t> lengths;
    for (const auto b : boundaries(image)) {
      for (const std::uint64_t l : {b - 1, b, b + 1}) {
        if (l < image.size()) lengths.insert(l);
      }
    }
    for (int i = 0; i < 300; ++i) lengths.insert(random() % image.size());
    for (const auto length : lengths) {
      const std::span<const std::byte> cut(image.data(), length);
      EXPECT_FALSE(
          outcome_is_sound(cut, path.filename().string() + " cut at " + std::to_string(length)));
    }
  }
}

TEST(Truncation, MetadataCutAtEveryLengthFails) {
  // The file stays whole; the CLI header claims less metadata, so the root and streams are
  // cut instead, at each length up to the end of the last stream.
  for (const auto& path : small_images()) {
    Image image = read_file(path);
    const auto at = landmarks(image);
    for (std::uint64_t size = 1; size < at.metadata_size; ++size) {
      put_u32(image, at.cli_header + 12, static_cast<std::uint32_t>(size));
      ASSERT_FALSE(outcome_is_sound(
          image, path.filename().string() + " metadata cut at " + std::to_string(size)));
    }
  }
}

TEST(Truncation, TableStreamCutAtEveryLengthFails) {
  for (const auto& path : small_images()) {
    Image image = read_file(path);
    const auto at = landmarks(image);
    const std::uint64_t header = find(image, std::string("#~\0", 3), at.metadata) - 8;
    const std::uint64_t tables_end = at.table_starts.back();  // GenericParamConstraint start
    for (std::uint64_t size = 0; size + at.tables_stream < tables_end; ++size) {
      put_u32(image, header + 4, static_cast<std::uint32_t>(size));
      ASSERT_FALSE(
          outcome_is_sound(image, path.filename().string() + " #~ cut at " + std::to_string(size)));
    }
  }
}

// Damages `count` random bytes in [from, to) (set to random values or with one bit flipped),
// checks the outcome, and restores them.
struct Damage {
  std::uint64_t from, to;
};

void damage_randomly(Image& image, Damage range, std::uint64_t seed, int mutations,
                     const std::string& what) {
  std::mt19937_64 random(seed);
  int passed = 0;
  for (int m = 0; m < mutations; ++m) {
    const int count = 1 + static_cast<int>(random() % 8);
    std::vector<std::pair<std::uint64_t, std::byte>> saved;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t at = range.from + random() % (range.to - range.from);
      saved.emplace_back(at, image[at]);
      if (random() % 2 == 0) {
        image[at] = static_cast<std::byte>(random());
      } else {
        image[at] ^= static_cast<std::byte>(1u << (random() % 8));
      }
    }
    if (outcome_is_sound(image, what + " mutation " + std::to_string(m))) ++passed;
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) image[it->first] = it->second;
    if (::testing::Test::HasFailure()) return;
  }
  // The undamaged image still passes afterwards: the restore is exact.
  EXPECT_TRUE(outcome_is_sound(image, what + " restored"));
  std::cout << what << ": " << passed << " of " << mutations << " damaged copies passed\n";
}

class RandomDamage : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(RandomDamage, AnywhereInTheFile) {
  Image image = read_file(GetParam());
  damage_randomly(image, {0, image.size()}, 1, 2000, GetParam().filename().string());
}

TEST_P(RandomDamage, InTheMetadata) {
  Image image = read_file(GetParam());
  const auto at = landmarks(image);
  damage_randomly(image, {at.metadata, at.metadata + at.metadata_size}, 2, 2000,
                  GetParam().filename().string());
}

TEST_P(RandomDamage, InTheHeadersAndTheTableHeader) {
  // Where one byte changes the most: PE headers, CLI header, root, stream headers, row counts.
  Image image = read_file(GetParam());
  const auto at = landmarks(image);
  damage_randomly(image, {0, at.section_table + 40}, 3, 1000, GetParam().filename().string());
  damage_randomly(image, {at.cli_header, at.cli_header + 72}, 4, 1000,
                  GetParam().filename().string());
  damage_randomly(image, {at.metadata, at.table_starts.front()}, 5, 2000,
                  GetParam().filename().string());
}

TEST_P(RandomDamage, InTheMethodBodies) {
  // The code sits between the CLI header and the metadata in what mcs and ilasm write.
  Image image = read_file(GetParam());
  const auto at = landmarks(image);
  if (at.metadata <= at.cli_header + 72) GTEST_SKIP() << "no code before the metadata";
  damage_randomly(image, {at.cli_header + 72, at.metadata}, 6, 2000,
                  GetParam().filename().string());
}

std::string test_name(const ::testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(SmallImages, RandomDamage, ::testing::ValuesIn(small_images()), test_name);

}  // namespace
}  // namespace tarn::image::testing
