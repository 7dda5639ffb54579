#include "boot_aot_mono.h"

#include <string>

#include "boot_aot_res.h"
#include "boot_explain.h"
#include "code_run_record.h"
#include "tarn/engine/engine.h"

namespace tarn::boot {

namespace {

engine::Text decimal(std::int32_t code) {
  const std::string digits = std::to_string(code);
  return engine::Text(digits.begin(), digits.end());
}

}  // namespace

void BootAotMono::start() {
  engine::Engine& engine = engine::Engine::current();
  if (BootAotRes::IsInit) {
    engine.log().error(u"B01");
    return;
  }
  // Set before any other work, and kept whatever happens afterwards.
  BootAotRes::IsInit = true;

  if (!engine.is_editor()) {
    BootAotRes::CheckVersion();
    if (BootAotRes::HotUpate()) {
      engine.log().info(u"B00");
      const std::int32_t result = BootAotRes::LoadDll(dllBundle, dllName);
      loading_ended(result);
      if (result != kLoadOk) engine.log().error(decimal(result));
    } else {
      chose_no_code();
    }
    // The scene bundle stays open for the life of the process: the engine keeps it, and
    // finds the game scenes in it.
    if (!BootAotRes::LoadBundle(sceneBundle))
      engine.log().error(u"B02", explain::scene_bundle(sceneBundle));
  }

  // An absent name is asked for as the empty name, which no scene has.
  engine.scenes().load_scene(sceneName.value_or(engine::Text()));
}

}  // namespace tarn::boot
