#pragma once

namespace tarn::engine {
class ComponentRegistry;
}

namespace tarn::boot {

// Registers the boot component, BootAotMono, as a native component type of that name.
// Everything else of the boot module is internal to it.
void register_components(engine::ComponentRegistry& registry);

}  // namespace tarn::boot
