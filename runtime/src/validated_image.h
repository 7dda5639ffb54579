#pragma once

#include <cstddef>
#include <span>

#include "mono_api.h"
#include "tarn/image/image.h"

namespace tarn::runtime {

using image::AssemblyIdentity;

// A module image that validate_image has walked and passed: the only kind of bytes that may
// reach Mono, which aborts the process on many malformed images instead of reporting them.
class ValidatedImage {
 public:
  // Raises Fault("image does not parse: <reason>") for an image that does not pass.
  static ValidatedImage check(std::span<const std::byte> bytes);

  std::span<const std::byte> bytes() const { return bytes_; }
  const AssemblyIdentity& identity() const { return identity_; }

 private:
  ValidatedImage(std::span<const std::byte> bytes, AssemblyIdentity identity);
  std::span<const std::byte> bytes_;
  AssemblyIdentity identity_;
};

// Hands a checked image to Mono, which copies the bytes (the caller's buffer may go as soon as
// this returns), and loads it as an assembly under its assembly record's name. Raises Fault
// when Mono refuses it (a reference assembly, for one).
MonoAssembly* open_assembly(const ValidatedImage& image);

}  // namespace tarn::runtime
