// The image validator: any input must come back as an identity or an ImageError that says
// why, never a crash. The cheap read that stands in for the check of a vouched-for image must
// never crash either, and must give the check's own identity for every image the check passes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "tarn/image/image.h"
#include "tarn/image/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarn::image::AssemblyIdentity;
  using tarn::image::ImageError;
  const std::span<const std::byte> image(
      static_cast<const std::byte*>(static_cast<const void*>(data)), size);
  const auto result = tarn::image::validate_image(image);
  const auto read = tarn::image::read_assembly_identity(image);
  if (const auto* error = std::get_if<ImageError>(&read)) {
    if (error->message.empty()) __builtin_trap();
  }
  if (const auto* error = std::get_if<ImageError>(&result)) {
    if (error->message.empty()) __builtin_trap();
  } else {
    const auto& checked = std::get<AssemblyIdentity>(result);
    const auto* identity = std::get_if<AssemblyIdentity>(&read);
    if (identity == nullptr || identity->name != checked.name ||
        identity->culture != checked.culture || identity->major != checked.major ||
        identity->minor != checked.minor || identity->build != checked.build ||
        identity->revision != checked.revision) {
      __builtin_trap();
    }
    // What passes is read for its metadata too, as pack-code reads every module.
    const auto metadata = tarn::image::read_module_metadata(image);
    if (const auto* failure = std::get_if<ImageError>(&metadata)) {
      if (failure->message.empty()) __builtin_trap();
    }
  }
  return 0;
}
