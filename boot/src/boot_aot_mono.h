#pragma once

#include <optional>

#include "tarn/engine/component.h"
#include "tarn/engine/text.h"

namespace tarn::boot {

// The boot component of the boot scene. Its start step, run once by the engine, drives the
// whole start of the app: the once-per-process guard, the version check, the code modules
// (when the hot-update switch is on), the scene bundle and the switch to the first game
// scene. The four fields come from the scene; a field the scene omits stays absent.
class BootAotMono : public engine::Component {
 public:
  std::optional<engine::Text> dllName;      // the module manifest's name in the code bundle
  std::optional<engine::Text> dllBundle;    // the code bundle's file name
  std::optional<engine::Text> sceneName;    // the first game scene
  std::optional<engine::Text> sceneBundle;  // the scene bundle's file name

  void start() override;
};

}  // namespace tarn::boot
