#include <memory>

#include "boot_aot_mono.h"
#include "tarn/boot/boot.h"

namespace tarn::boot {

namespace {

std::optional<engine::Text> field(const engine::ComponentFields& fields, std::string_view key) {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void register_components(engine::ComponentRegistry& registry) {
  registry.register_native("BootAotMono", {"dllName", "dllBundle", "sceneName", "sceneBundle"},
                           [](const engine::ComponentFields& fields) {
                             auto component = std::make_unique<BootAotMono>();
                             // Set as the scene sets a component's public fields; the registry
                             // refuses any other.
                             component->dllName = field(fields, "dllName");
                             component->dllBundle = field(fields, "dllBundle");
                             component->sceneName = field(fields, "sceneName");
                             component->sceneBundle = field(fields, "sceneBundle");
                             return std::unique_ptr<engine::Component>(std::move(component));
                           });
}

}  // namespace tarn::boot
