// Host::load_module for images whose full check ran ahead on an ImageCheckAhead: a refusal is
// the very Fault the check in the loader gives, raised when the image is taken, and what passed
// loads in the order taken, the run time going on after every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "host_test_support.h"
#include "tarn/image/image.h"
#include "tarn/runtime/check_ahead.h"
#include "tarn/runtime/host.h"

namespace tarn::runtime {
namespace {

using Image = std::vector<std::byte>;

std::string fault_of(const std::function<void()>& load) {
  try {
    load();
  } catch (const Fault& fault) {
    return fault.what();
  }
  return "(loaded)";
}

TEST(CheckAheadLoad, RefusesWithTheLoadersOwnFaultAndLoadsWhatPassedInOrder) {
  Host& host = test::start_host();
  const Image xml = test::class_library("System.Xml.dll");
  // Damaged copies that the check refuses, at different depths of the image.
  std::vector<Image> refused;
  for (std::size_t at = 0x40; at < xml.size(); at += xml.size() / 23) {
    Image damaged = xml;
    damaged[at] ^= std::byte{0xA5};
    if (std::holds_alternative<image::ImageError>(
            image::validate_image(damaged, image::kRunTimeLoadRules))) {
      refused.push_back(std::move(damaged));
    }
  }
  refused.emplace_back(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(xml.size() / 2));
  ASSERT_GT(refused.size(), 10u);
  std::vector<std::string> expected;
  for (const Image& image : refused) {
    expected.push_back(fault_of([&] { host.load_module(image, Host::ImageCheck::full); }));
    ASSERT_EQ(expected.back().rfind("image does not parse: ", 0), 0u) << expected.back();
  }

  ImageCheckAhead checks(4);
  std::vector<PendingImage> pending;
  pending.push_back(checks.submit(test::fixture("Alpha.dll")));
  for (const Image& image : refused) pending.push_back(checks.submit(Image(image)));
  pending.push_back(checks.keep_for_loader(test::fixture("Beta.dll")));
  EXPECT_EQ(host.load_module(std::move(pending.front())).name, "Alpha");
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(fault_of([&] { host.load_module(std::move(pending[i + 1])); }), expected[i]);
  }
  EXPECT_EQ(host.load_module(std::move(pending.back())).name, "Beta");
  EXPECT_EQ(host.loaded_modules(), (std::vector<std::string>{"Alpha", "Beta"}));
  // Taken once: a second take finds nothing.
  EXPECT_EQ(fault_of([&] { host.load_module(std::move(pending.back())); }),
            "module image already handed to the loader");
}

}  // namespace
}  // namespace tarn::runtime
