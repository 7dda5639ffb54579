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

// The processors this thread may run on: its affinity mask, which a container's CPU set or
// `taskset` narrows, where the machine's count would overstate them. At least 1.
unsigned usable_processors() noexcept;

}  // namespace tarn::image
