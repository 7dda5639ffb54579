#pragma once

#include <cstddef>
#include <span>
#include <variant>

#include "mono_api.h"
#include "tarn/image/image.h"

namespace tarn::runtime {

using image::AssemblyIdentity;
class PendingCheck;

// A module image that validate_image has walked and passed: the only kind of bytes that may
// reach Mono, which aborts the process on many malformed images instead of reporting them.
class ValidatedImage {
 public:
  // Raises Fault("image does not parse: <reason>") for an image that does not pass.
  static ValidatedImage check(std::span<const std::byte> bytes);
  // For bytes that a trusted verdict says this build's check has passed (module_verdicts.h):
  // reads the assembly record only, then applies the same rules of its own as check(). Raises
  // Fault as check() does when the record cannot be read.
  static ValidatedImage passed_before(std::span<const std::byte> bytes);
  // For bytes whose full check ran ahead of their load (check_ahead.h), once it has ended:
  // what check() gives for them, the same Fault included.
  static ValidatedImage checked_ahead(const PendingCheck& check);

  std::span<const std::byte> bytes() const { return bytes_; }
  const AssemblyIdentity& identity() const { return identity_; }

 private:
  ValidatedImage(std::span<const std::byte> bytes, AssemblyIdentity identity);
  // The image, once its identity is read (or the reason it could not be), under the rules
  // every module must meet whatever vouched for its bytes.
  static ValidatedImage from_result(std::span<const std::byte> bytes,
                                    std::variant<AssemblyIdentity, image::ImageError> result);
  std::span<const std::byte> bytes_;
  AssemblyIdentity identity_;
};

// Whether Mono copies an image's bytes (the caller's buffer may go as soon as open_assembly
// returns) or reads them where they are (the caller keeps them, unchanged, for as long as the
// process runs).
enum class ImageBytes { copied, read_in_place };

// Hands a checked image to Mono and loads it as an assembly under its assembly record's name.
// Raises Fault when Mono refuses it (a reference assembly, for one).
MonoAssembly* open_assembly(const ValidatedImage& image, ImageBytes bytes = ImageBytes::copied);

}  // namespace tarn::runtime
