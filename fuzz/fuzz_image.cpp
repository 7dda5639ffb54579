// The image validator: any input must come back as an identity or an ImageError that says
// why, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "tarn/image/image.h"
#include "tarn/image/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> image(
      static_cast<const std::byte*>(static_cast<const void*>(data)), size);
  const auto result = tarn::image::validate_image(image);
  if (const auto* error = std::get_if<tarn::image::ImageError>(&result)) {
    if (error->message.empty()) __builtin_trap();
  } else {
    // What passes is read for its metadata too, as pack-code reads every module.
    const auto metadata = tarn::image::read_module_metadata(image);
    if (const auto* failure = std::get_if<tarn::image::ImageError>(&metadata)) {
      if (failure->message.empty()) __builtin_trap();
    }
  }
  return 0;
}
