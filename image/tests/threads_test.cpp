// The check of a large image runs as jobs on several threads, and only a pass is taken from
// them; on any failure the single-threaded walk decides. So whatever the damage, the outcome
// on several threads is the one the calling thread alone gives: the same pass and identity,
// or the same error, at the same offset, with the same message.
#include <gtest/gtest.h>

#include <random>

#include "image_test_support.h"
#include "tarn/image/validate_threads.h"

namespace tarn::image::testing {
namespace {

using Image = std::vector<std::byte>;

void expect_same_on_threads(const Image& image, const std::string& what) {
  const std::string alone = outcome(validate_image_on_threads(image, 1));
  for (const unsigned threads : {2u, 4u}) {
    EXPECT_EQ(outcome(validate_image_on_threads(image, threads)), alone)
        << what << " on " << threads << " threads";
  }
}

TEST(ThreadedCheck, GivesTheSingleThreadedOutcomeForEveryDamage) {
  // Damage that lands where each job reads: the table rows, the strings and blobs (signatures),
  // and the rest of the file (method bodies, resources, field data).
  for (const char* path :
       {"/usr/lib/mono/4.5/System.Core.dll", "/usr/lib/mono/4.5/System.Security.dll"}) {
    Image image = read_file(path);
    const Landmarks at = landmarks(image);
    expect_same_on_threads(image, std::string(path) + " undamaged");
    const std::pair<std::uint64_t, std::uint64_t> regions[] = {
        {at.table_starts.front(), at.table_starts.back()},
        {at.strings_heap, at.strings_heap + at.strings_size},
        {at.blob_heap, at.blob_heap + at.blob_size},
        {at.cli_header + 72, at.metadata},  // the code before the metadata
        {0, image.size()},
    };
    std::mt19937_64 random(20261224);
    for (const auto& [from, to] : regions) {
      ASSERT_LT(from, to) << path;
      for (int m = 0; m < 24; ++m) {
        Image damaged = image;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
          damaged[from + random() % (to - from)] = static_cast<std::byte>(random());
        }
        expect_same_on_threads(damaged, std::string(path) + " damaged in [" + std::to_string(from) +
                                            ", " + std::to_string(to) + ") by mutation " +
                                            std::to_string(m));
      }
    }
  }
}

}  // namespace
}  // namespace tarn::image::testing
