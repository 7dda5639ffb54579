// read_assembly_identity, the cheap read that stands in for the check of an image a trusted
// verdict vouches for: on every image the check passes it gives the identity the check gives,
// and on any bytes at all it gives an identity or an error, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "image_test_support.h"

namespace tarn::image::testing {
namespace {

using Image = std::vector<std::byte>;

void expect_same_identity(const AssemblyIdentity& a, const AssemblyIdentity& b,
                          const std::string& what) {
  EXPECT_EQ(a.name, b.name) << what;
  EXPECT_EQ(a.major, b.major) << what;
  EXPECT_EQ(a.minor, b.minor) << what;
  EXPECT_EQ(a.build, b.build) << what;
  EXPECT_EQ(a.revision, b.revision) << what;
  EXPECT_EQ(a.culture, b.culture) << what;
}

// Whatever the bytes, an identity or an error that says why; where the full check passes, the
// same identity as the check.
void expect_sound(std::span<const std::byte> image, const std::string& what) {
  const auto read = read_assembly_identity(image);
  if (const auto* error = std::get_if<ImageError>(&read)) {
    EXPECT_FALSE(error->message.empty()) << what;
    if (error->code != ImageError::Code::truncated) {
      EXPECT_LE(error->offset, image.size()) << what;
    }
  }
  const auto checked = validate_image(image, kRunTimeLoadRules);
  if (const auto* identity = std::get_if<AssemblyIdentity>(&checked)) {
    const auto* read_identity = std::get_if<AssemblyIdentity>(&read);
    ASSERT_NE(read_identity, nullptr)
        << what << ": the check passes, the read fails: " << describe(std::get<ImageError>(read));
    expect_same_identity(*read_identity, *identity, what);
  }
}

std::vector<std::filesystem::path> passing_images() {
  std::vector<std::filesystem::path> images = {fixture("ImageShapes.dll"), fixture("IlCounter.dll"),
                                               fixture("Satellite.resources.dll")};
  for (const auto& directory : {"/usr/lib/mono/4.5", "/usr/lib/mono/4.5/Facades"}) {
    for (const auto& path : dlls_in(directory)) images.push_back(path);
  }
  return images;
}

TEST(ReadAssemblyIdentity, GivesTheCheckedIdentityOfEveryPassingImage) {
  std::size_t compared = 0;
  for (const auto& path : passing_images()) {
    const Image image = read_file(path);
    const auto checked = validate_image(image, kRunTimeLoadRules);
    // One class-library image holds a platform call the run time's rules refuse; it is
    // compared under the plain rules below.
    const auto identity =
        std::get_if<AssemblyIdentity>(&checked) != nullptr ? checked : validate_image(image);
    ASSERT_TRUE(std::holds_alternative<AssemblyIdentity>(identity)) << path;
    const auto read = read_assembly_identity(image);
    ASSERT_TRUE(std::holds_alternative<AssemblyIdentity>(read))
        << path << ": " << describe(std::get<ImageError>(read));
    expect_same_identity(std::get<AssemblyIdentity>(read), std::get<AssemblyIdentity>(identity),
                         path.string());
    ++compared;
  }
  EXPECT_GT(compared, 100u);
}

TEST(ReadAssemblyIdentity, NetmoduleHasNoAssemblyRecord) {
  const auto read = read_assembly_identity(read_file(fixture("helper.netmodule")));
  ASSERT_TRUE(std::holds_alternative<ImageError>(read));
  EXPECT_EQ(std::get<ImageError>(read).code, ImageError::Code::no_assembly);
}

// It checks nothing but the way to the assembly record: images the check refuses for what
// lies elsewhere are read all the same. That is why only a verdict may send bytes here.
TEST(ReadAssemblyIdentity, ReadsImagesTheCheckRefuses) {
  for (const char* name : {"LpstructByRef", "ValueTypeHoldsItself", "GenericModuleInit"}) {
    const Image image = read_file(fixture(std::string("refused/") + name + ".dll"));
    EXPECT_TRUE(std::holds_alternative<ImageError>(validate_image(image, kRunTimeLoadRules)))
        << name;
    const auto read = read_assembly_identity(image);
    ASSERT_TRUE(std::holds_alternative<AssemblyIdentity>(read)) << name;
    EXPECT_EQ(std::get<AssemblyIdentity>(read).name, name);
  }
}

TEST(ReadAssemblyIdentity, GarbageIsAnError) {
  const std::vector<Image> inputs = {
      {},
      {std::byte{'M'}, std::byte{'Z'}},
      Image(64, std::byte{0}),
      Image(4096, std::byte{0xFF}),
  };
  for (const Image& input : inputs) {
    const auto read = read_assembly_identity(input);
    ASSERT_TRUE(std::holds_alternative<ImageError>(read)) << input.size() << " bytes";
    EXPECT_FALSE(std::get<ImageError>(read).message.empty());
  }
  std::mt19937_64 random(11);
  Image noise(1 << 16);
  for (int round = 0; round < 50; ++round) {
    for (std::byte& b : noise) b = static_cast<std::byte>(random());
    noise[0] = std::byte{'M'};
    noise[1] = std::byte{'Z'};
    expect_sound(noise, "noise round " + std::to_string(round));
  }
}

TEST(ReadAssemblyIdentity, EveryCutOfTheFixturesIsSound) {
  for (const auto& path : {fixture("IlCounter.dll"), fixture("ImageShapes.dll")}) {
    const Image image = read_file(path);
    for (std::size_t length = 0; length < image.size(); ++length) {
      expect_sound(std::span<const std::byte>(image.data(), length),
                   path.filename().string() + " cut at " + std::to_string(length));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(ReadAssemblyIdentity, RandomDamageIsSound) {
  std::mt19937_64 random(1211);
  for (const auto& path : {fixture("IlCounter.dll"), fixture("ImageShapes.dll"),
                           std::filesystem::path("/usr/lib/mono/4.5/Mono.Tasklets.dll")}) {
    Image image = read_file(path);
    const auto at = landmarks(image);
    // Half the damage in the metadata, where the assembly record's way runs.
    for (int m = 0; m < 1500; ++m) {
      const bool in_metadata = m % 2 == 0;
      const std::uint64_t from = in_metadata ? at.metadata : 0;
      const std::uint64_t span = in_metadata ? at.metadata_size : image.size();
      std::vector<std::pair<std::uint64_t, std::byte>> saved;
      for (int i = 0, count = 1 + static_cast<int>(random() % 6); i < count; ++i) {
        const std::uint64_t where = from + random() % span;
        saved.emplace_back(where, image[where]);
        image[where] = static_cast<std::byte>(random());
      }
      expect_sound(image, path.filename().string() + " damage " + std::to_string(m));
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) image[it->first] = it->second;
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tarn::image::testing
