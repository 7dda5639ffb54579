// Host::load_module with ImageCheck::passed_before, for bytes a trusted verdict vouches for:
// the full check is skipped, but the assembly record is still read through the bounded reader
// and the loader's own rules applied, so bytes that are no image, or whose record Mono could
// not take, are a Fault before Mono sees them and the run time goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host_test_support.h"
#include "tarn/runtime/host.h"

namespace tarn::runtime {
namespace {

using Image = std::vector<std::byte>;
constexpr Host::ImageCheck kVouched = Host::ImageCheck::passed_before;

std::string vouched_fault(Host& host, const Image& image) {
  try {
    host.load_module(image, kVouched);
  } catch (const Fault& fault) {
    return fault.what();
  }
  return "(loaded)";
}

Image bytes_of(std::string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  return {p, p + text.size()};
}

// Alpha.dll with the first byte of its name in the #Strings heap ("Alpha", the assembly's
// name and its type's) set to `value`.
Image alpha_with_name_byte(std::byte value) {
  Image image = test::fixture("Alpha.dll");
  const Image name = bytes_of(std::string_view("\0Alpha\0", 7));
  const auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
  EXPECT_NE(at, image.end());
  if (at != image.end()) *(at + 1) = value;
  return image;
}

TEST(VouchedImage, LoadsUnderItsRecordName) {
  Host& host = test::start_host();
  EXPECT_EQ(host.load_module(test::fixture("Alpha.dll"), kVouched).name, "Alpha");
  EXPECT_TRUE(host.is_loaded("Alpha"));
}

TEST(VouchedImage, WhatTheRecordReadRefusesIsAFaultAndTheRunTimeGoesOn) {
  Host& host = test::start_host();
  const Image alpha = test::fixture("Alpha.dll");
  const struct {
    const char* what;
    Image image;
    const char* message_part;
  } cases[] = {
      {"not an image", bytes_of("MZ this is not a module image"), "image does not parse: "},
      {"one byte", bytes_of("M"), "image does not parse: "},
      {"half an image", Image(alpha.begin(), alpha.begin() + alpha.size() / 2),
       "image does not parse: "},
      {"name not UTF-8", alpha_with_name_byte(std::byte{0xFF}),
       "image does not parse: its assembly record's name or culture is not valid UTF-8"},
      {"empty name", alpha_with_name_byte(std::byte{0}),
       "image does not parse: the assembly record has an empty name"},
  };
  for (const auto& c : cases) {
    const std::string fault = vouched_fault(host, c.image);
    EXPECT_EQ(fault.rfind(c.message_part, 0), 0u) << c.what << ": " << fault;
    EXPECT_TRUE(host.loaded_modules().empty()) << c.what;
  }
  EXPECT_EQ(host.load_module(alpha, kVouched).name, "Alpha");
}

// What a vouched-for load skips: an image the full check refuses loads when vouched for, the
// reason a verdict is honoured only from a bundle trusted whole.
TEST(VouchedImage, SkipsTheFullCheck) {
  Host& host = test::start_host();
  const Image image =
      test::read_bytes(std::filesystem::path(TARN_REFUSED_FIXTURES) / "LpstructByRef.dll");
  try {
    host.load_module(image);
    FAIL() << "the full check passed LpstructByRef";
  } catch (const Fault& fault) {
    EXPECT_EQ(std::string(fault.what()).rfind("image does not parse: ", 0), 0u) << fault.what();
  }
  EXPECT_EQ(host.load_module(image, kVouched).name, "LpstructByRef");
}

}  // namespace
}  // namespace tarn::runtime
