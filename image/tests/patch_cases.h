#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image_test_support.h"

namespace tarn::image::testing {

// One way to damage a well-formed image, and the error it must give.
struct PatchCase {
  std::string name;
  std::function<void(std::vector<std::byte>& image, const Landmarks& at)> patch;
  ImageError::Code code;
  std::string message_part = {};  // when not empty, the message must contain it
};

// Applies each case to a fresh copy of `original` and checks the error.
inline void expect_errors(const std::vector<std::byte>& original,
                          const std::vector<PatchCase>& cases) {
  const Landmarks at = landmarks(original);
  for (const auto& c : cases) {
    auto image = original;
    c.patch(image, at);
    const auto result = validate_image(image);
    const auto* error = std::get_if<ImageError>(&result);
    if (error == nullptr) {
      ADD_FAILURE() << c.name << ": passed";
      continue;
    }
    EXPECT_EQ(error->code, c.code) << c.name << ": " << describe(*error);
    // Only a truncation may point past the end: at the structure that is missing.
    if (error->code != ImageError::Code::truncated) {
      EXPECT_LE(error->offset, image.size()) << c.name << ": " << describe(*error);
    }
    if (!c.message_part.empty()) {
      EXPECT_NE(error->message.find(c.message_part), std::string::npos)
          << c.name << ": " << error->message;
    }
  }
}

inline void expect_pass(const std::vector<std::byte>& image, const std::string& what) {
  const auto result = validate_image(image);
  if (const auto* error = std::get_if<ImageError>(&result)) {
    ADD_FAILURE() << what << ": " << describe(*error);
  }
}

}  // namespace tarn::image::testing
