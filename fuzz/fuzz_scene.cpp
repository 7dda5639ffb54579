// Scene files as the engine reads them: bytes decoded as a text resource, then the scene's
// JSON parsed. Any input is a scene or a SceneFormatError that says why, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "scene_file.h"
#include "tarn/engine/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::engine;
  const std::span<const std::byte> bytes(
      static_cast<const std::byte*>(static_cast<const void*>(data)), size);
  const std::string json = to_utf8(decode_text(bytes));
  try {
    const detail::SceneDescription scene = detail::parse_scene(json);
    for (const auto& object : scene.objects) {
      if (object.name.empty()) __builtin_trap();
      for (const auto& component : object.components) {
        if (component.type.empty()) __builtin_trap();
      }
    }
  } catch (const detail::SceneFormatError& error) {
    if (std::string(error.what()).empty()) __builtin_trap();
  }
  return 0;
}
