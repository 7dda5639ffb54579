#include "validated_image.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

#include "pending_check.h"
#include "tarn/runtime/fault.h"
#include "tarn/text/text.h"

namespace tarn::runtime {

namespace {

// Images loaded from bytes have no file, but Mono derives a base directory from the name it is
// given and searches it for the module's references before its class library. No directory
// can exist under /dev/null, so references of such a module resolve only through our hooks
// (the loaded modules, then the checked managed folder) and Mono's own class library. The
// name is also Mono's key for the image: one per assembly name, as in our table.
std::string nowhere_path(const std::string& assembly_name) {
  return "/dev/null/tarn-from-bytes/" + assembly_name + ".dll";
}

bool is_valid_utf8(const std::string& text) {
  // Decoding turns every invalid sequence into U+FFFD, so only valid text comes back unchanged.
  return tarn::text::to_utf8(tarn::text::from_utf8(text)) == text;
}

}  // namespace

ValidatedImage::ValidatedImage(std::span<const std::byte> bytes, AssemblyIdentity identity)
    : bytes_(bytes), identity_(std::move(identity)) {}

ValidatedImage ValidatedImage::check(std::span<const std::byte> bytes) {
  return from_result(bytes, image::validate_image(bytes, image::kRunTimeLoadRules));
}

ValidatedImage ValidatedImage::passed_before(std::span<const std::byte> bytes) {
  return from_result(bytes, image::read_assembly_identity(bytes));
}

ValidatedImage ValidatedImage::checked_ahead(const PendingCheck& check) {
  return from_result(check.bytes(), check.outcome());
}

ValidatedImage ValidatedImage::from_result(
    std::span<const std::byte> bytes, std::variant<AssemblyIdentity, image::ImageError> result) {
  if (const auto* error = std::get_if<image::ImageError>(&result)) {
    std::ostringstream where;
    where << std::hex << std::uppercase << error->offset;
    throw Fault("image does not parse: " + error->message + " (at offset 0x" + where.str() + ")");
  }
  auto identity = std::get<AssemblyIdentity>(std::move(result));
  if (identity.name.empty()) throw Fault("image does not parse: its assembly record has no name");
  // Mono converts the assembly name while it opens the image and aborts on invalid UTF-8.
  if (!is_valid_utf8(identity.name) || !is_valid_utf8(identity.culture)) {
    throw Fault("image does not parse: its assembly record's name or culture is not valid UTF-8");
  }
  // Mono takes the length as 32 bits.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw Fault("image of module " + identity.name + " is too large for the run time (" +
                std::to_string(bytes.size()) + " bytes)");
  }
  return ValidatedImage(bytes, std::move(identity));
}

MonoAssembly* open_assembly(const ValidatedImage& image, ImageBytes bytes) {
  const std::string& name = image.identity().name;
  const std::string path = nowhere_path(name);
  MonoImageOpenStatus status = MONO_IMAGE_OK;
  // Mono's call takes a non-const pointer. Casting const away is sound: the bytes are never a
  // const object (a caller's buffer, or a vector's heap block the loader keeps), and Mono only
  // reads image data, whether it copies it first (need_copy) or reads it where it is.
  MonoImage* mono_image = mono_image_open_from_data_with_name(
      const_cast<char*>(reinterpret_cast<const char*>(image.bytes().data())),
      static_cast<std::uint32_t>(image.bytes().size()),
      /*need_copy=*/bytes == ImageBytes::copied ? 1 : 0, &status, /*refonly=*/0, path.c_str());
  if (mono_image == nullptr || status != MONO_IMAGE_OK) {
    throw Fault("module " + name +
                ": the run time cannot open its image: " + mono_image_strerror(status));
  }
  MonoAssembly* assembly = mono_assembly_load_from_full(mono_image, path.c_str(), &status, 0);
  // The assembly holds its own reference to the image; ours is no longer needed (and on
  // failure this frees the image).
  mono_image_close(mono_image);
  if (assembly == nullptr) {
    throw Fault("module " + name +
                ": the run time refuses to load it: " + mono_image_strerror(status));
  }
  return assembly;
}

}  // namespace tarn::runtime
