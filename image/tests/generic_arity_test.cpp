// An instantiation of a generic type of this image must give it as many arguments as it has
// parameters: the run time asserts on any other count when it loads the type (a field's, a
// local's, a base type, a constructor's owner, a generic method's argument) and aborts the
// process. The fixture is compiled at build time and each case rewrites one blob's argument
// count in place, the blob keeping its length.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "tarn/image/validate_threads.h"

namespace tarn::image::testing {
namespace {

// A blob's bytes; -1 matches any byte (the TypeDefOrRef coded index) and, in a replacement,
// keeps it.
using Pattern = std::vector<int>;

struct Rewrite {
  const char* name;
  Pattern blob;         // the whole blob as the compiler wrote it
  Pattern into;         // the same length
  const char* refusal;  // part of the message; null: the image passes
};

void PrintTo(const Rewrite& c, std::ostream* out) {
  *out << c.name;
}

std::uint32_t compressed_at(std::span<const std::byte> image, std::uint64_t& at) {
  const auto b = [&](std::uint64_t i) { return std::to_integer<std::uint32_t>(image[i]); };
  const std::uint32_t first = b(at);
  if ((first & 0x80) == 0) {
    at += 1;
    return first;
  }
  if ((first & 0xC0) == 0x80) {
    at += 2;
    return (first & 0x3F) << 8 | b(at - 1);
  }
  at += 4;
  return (first & 0x1F) << 24 | b(at - 3) << 16 | b(at - 2) << 8 | b(at - 1);
}

// Rewrites the one blob of the heap that is `from` into `to`; fails the test unless exactly
// one blob matches.
void rewrite_blob(std::vector<std::byte>& image, const Pattern& from, const Pattern& to) {
  ASSERT_EQ(from.size(), to.size());
  const Landmarks marks = landmarks(image);
  std::vector<std::uint64_t> hits;
  for (std::uint64_t at = marks.blob_heap + 1; at < marks.blob_heap + marks.blob_size;) {
    const std::uint32_t size = compressed_at(image, at);
    bool same = size == from.size();
    for (std::size_t i = 0; same && i < from.size(); ++i) {
      same = from[i] < 0 || std::to_integer<int>(image[at + i]) == from[i];
    }
    if (same) hits.push_back(at);
    at += size;
  }
  ASSERT_EQ(hits.size(), 1u) << "blobs matching the pattern";
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (to[i] >= 0) image[hits[0] + i] = static_cast<std::byte>(to[i]);
  }
}

constexpr int any = -1;
constexpr const char* wrong_count =
    "instantiates a generic type of this image with another number of arguments than it has "
    "parameters";

class GenericArity : public ::testing::TestWithParam<Rewrite> {};

TEST_P(GenericArity, AnInstantiationGivesAGenericTypeOfThisImageItsParameterCount) {
  const Rewrite& c = GetParam();
  std::vector<std::byte> image = read_file(fixture("GenericArity.dll"));
  rewrite_blob(image, c.blob, c.into);
  if (::testing::Test::HasFatalFailure()) return;
  // The small image takes the serial path on any thread count; both must agree with the case.
  for (const unsigned threads : {1u, 4u}) {
    const auto result = validate_image_on_threads(image, threads, kRunTimeLoadRules);
    const std::optional<ImageError::Code> code =
        c.refusal ? std::optional(ImageError::Code::bad_reference) : std::nullopt;
    expect_outcome(std::string(c.name) + " on " + std::to_string(threads) + " threads", result,
                   code, c.refusal ? c.refusal : "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, GenericArity,
    ::testing::Values(
        Rewrite{"as_built",
                {0x06, 0x15, 0x12, any, 0x01, 0x1D, 0x0A},
                {0x06, 0x15, 0x12, any, 0x01, 0x1D, 0x0A},
                nullptr},
        // Box<int[]> as BoxedInts' base and its constructor's owner: Box<int, int>.
        Rewrite{"base_type_with_two",
                {0x15, 0x12, any, 0x01, 0x1D, 0x08},
                {0x15, 0x12, any, 0x02, 0x08, 0x08},
                "TypeSpec row"},
        // new Box<uint[]>(): a MemberRef whose parent is Box<uint, uint>.
        Rewrite{"constructor_owner_with_two",
                {0x15, 0x12, any, 0x01, 0x1D, 0x09},
                {0x15, 0x12, any, 0x02, 0x09, 0x09},
                "TypeSpec row"},
        Rewrite{"field_with_two",
                {0x06, 0x15, 0x12, any, 0x01, 0x1D, 0x0A},
                {0x06, 0x15, 0x12, any, 0x02, 0x0A, 0x0A},
                "Field row"},
        Rewrite{"field_with_three",
                {0x06, 0x15, 0x12, any, 0x01, 0x1D, 0x1D, 0x0C},
                {0x06, 0x15, 0x12, any, 0x03, 0x0C, 0x0C, 0x0C},
                "Field row"},
        // Pair<bool, bool> given one argument.
        Rewrite{"field_with_one_of_two",
                {0x06, 0x15, 0x12, any, 0x02, 0x02, 0x02},
                {0x06, 0x15, 0x12, any, 0x01, 0x1D, 0x02},
                "Field row"},
        Rewrite{"parameter_with_two",
                {0x00, 0x01, 0x01, 0x15, 0x12, any, 0x01, 0x1D, 0x0D},
                {0x00, 0x01, 0x01, 0x15, 0x12, any, 0x02, 0x0D, 0x0D},
                "MethodDef row"},
        Rewrite{"local_with_two",
                {0x07, 0x01, 0x15, 0x12, any, 0x01, 0x1D, 0x06},
                {0x07, 0x01, 0x15, 0x12, any, 0x02, 0x06, 0x06},
                "StandAloneSig row"},
        // Name<Box<sbyte[]>>(): the generic method's argument Box<sbyte, sbyte>.
        Rewrite{"method_argument_with_two",
                {0x0A, 0x01, 0x15, 0x12, any, 0x01, 0x1D, 0x04},
                {0x0A, 0x01, 0x15, 0x12, any, 0x02, 0x04, 0x04},
                "MethodSpec row"},
        // Box<char> (TypeDef row 3) read as Pair<char> (row 2): the owner's count decides.
        Rewrite{"another_generic_owner",
                {0x15, 0x12, 0x0C, 0x01, 0x03},
                {0x15, 0x12, 0x08, 0x01, 0x03},
                "TypeSpec row"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarn::image::testing
