#pragma once

#include <cstddef>
#include <span>
#include <variant>

#include "tarn/image/image.h"

namespace tarn::image {

// validate_image_on_threads without the walk of each body's stack (IlStack): every structural
// check, nothing of the IL's validity. Only for the tests of the structural layers, whose
// hand-made bodies are byte patterns (a run of no-ops falling into a handler), not valid IL;
// the run time, the tools and every other caller get the whole check.
std::variant<AssemblyIdentity, ImageError> validate_image_structure(
    std::span<const std::byte> image, unsigned threads = 1) noexcept;

}  // namespace tarn::image
