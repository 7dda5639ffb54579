#pragma once

#include <cstddef>
#include <span>
#include <variant>

#include "tarn/image/image.h"

namespace tarn::image {

// validate_image with the number of threads chosen by the caller instead of by the machine:
// 1 walks the image on the calling thread alone. Whatever the count, the outcome is the same.
std::variant<AssemblyIdentity, ImageError> validate_image_on_threads(
    std::span<const std::byte> image, unsigned threads, const LoadRules& rules = {}) noexcept;

}  // namespace tarn::image
