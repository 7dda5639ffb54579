#include "boot_aot_mono.h"

#include <exception>
#include <string>

#include "boot_aot_path.h"
#include "boot_aot_res.h"
#include "boot_explain.h"
#include "code_run_record.h"
#include "hot_update_dir.h"
#include "start_faults.h"
#include "tarn/engine/engine.h"

namespace tarn::boot {

namespace {

engine::Text decimal(std::int32_t code) {
  const std::string digits = std::to_string(code);
  return engine::Text(digits.begin(), digits.end());
}

// Makes the write root and runs the version check. Neither stops the boot: when one cannot
// finish, the error line says what and why, and this start uses the read root only (what lies
// under the write root may be the old version's); the next start tries again, since
// "originVersion" is stored only once the reset has finished.
void prepare_storage() {
  engine::Log& log = engine::Engine::current().log();
  try {
    BootAotPath::GetWritePath(engine::Text());
  } catch (const std::exception& fault) {
    // No reset either: it runs at the first start whose write root can be made.
    log.error(u"boot: the write root cannot be made: " + engine::from_utf8(fault.what()) +
              u"; this start uses the read root only, and the version check runs again at "
              u"the next start");
    BootAotPath::UseReadRootOnly();
    return;
  }
  try {
    BootAotRes::CheckVersion();
  } catch (const std::exception& fault) {
    log.error(u"boot: the version check cannot finish: " + engine::from_utf8(fault.what()) +
              u"; this start uses the read root only, and the version check runs again at "
              u"the next start");
    BootAotPath::UseReadRootOnly();
  }
  // Writes a killed process left half done; nothing else in that folder is touched.
  if (!BootAotPath::ReadRootOnly()) remove_leftover_temp_files();
}

}  // namespace

void BootAotMono::start() {
  engine::Engine& engine = engine::Engine::current();
  if (BootAotRes::IsInit) {
    engine.log().error(u"B01");
    note_start_fault("B01: a second boot component started");
    return;
  }
  // Set before any other work, and kept whatever happens afterwards.
  BootAotRes::IsInit = true;

  if (!engine.is_editor()) {
    prepare_storage();
    // Code and scenes under the write root are one update: what sets the code aside takes
    // the scene bundle with it.
    BootAotRes::UnitSceneBundle = sceneBundle;
    if (BootAotRes::HotUpate()) {
      engine.log().info(u"B00");
      const std::int32_t result = BootAotRes::LoadDll(dllBundle, dllName);
      loading_ended(result);
      if (result != kLoadOk) {
        engine.log().error(decimal(result));
        note_start_fault(loader_code_words(result));
      }
    } else {
      chose_no_code();
    }
    // The scene bundle stays open for the life of the process: the engine keeps it, and
    // finds the game scenes in it.
    if (!BootAotRes::OpenSceneBundle(sceneBundle, sceneName)) {
      engine.log().error(u"B02", explain::scene_bundle(sceneBundle));
      note_start_fault("B02: the scene bundle " + engine::to_utf8(sceneBundle.value_or(u"")) +
                       " did not open");
    }
  }

  // An absent name is asked for as the empty name, which no scene has.
  engine.scenes().load_scene(sceneName.value_or(engine::Text()));
}

}  // namespace tarn::boot
