// BootAotRes: the version check and the hot-update switch.
#include "boot_aot_path.h"
#include "boot_aot_res.h"
#include "boot_explain.h"
#include "signed_file.h"
#include "tarn/engine/engine.h"

namespace tarn::boot {

void BootAotRes::CheckVersion() {
  // The current version is taken before the stored settings are read.
  const std::optional<engine::Text> resource =
      engine::Engine::current().resources().find(u"AppVersion");
  if (!resource) explain::app_version_missing();
  const engine::Text version = resource.value_or(engine::Text());
  engine::Settings& settings = engine::Engine::current().settings();
  // Ordinal over the whole texts: a trailing blank or a lower version differs too.
  if (settings.has_key(u"originVersion") && settings.get(u"originVersion") == version) return;

  settings.remove(u"appVersion");
  settings.remove(u"resVersion");
  // Releases count per app version: a new version's updates start again from 0.
  forget_started_release();
  BootAotPath::DeleteFile(u"_files.txt");
  BootAotPath::DeleteDir(u"AssetBundle");
  BootAotPath::DeleteDir(u"BinaryFile");
  BootAotPath::DeleteDir(u"Logo");
  // Stored only once every deletion succeeded: a reset that faults part-way keeps what it
  // deleted and runs again at the next start.
  settings.set(u"originVersion", version);
}

engine::Text BootAotRes::AppVersion() {
  return engine::Engine::current().resources().find(u"AppVersion").value_or(engine::Text());
}

bool BootAotRes::HotUpate() {
  const std::optional<engine::Text> text = engine::Engine::current().resources().find(u"HotUpate");
  explain::hot_update_text(text);
  const bool on = text && *text != u"0";
  if (!on) explain::code_loading_off(text);
  return on;
}

}  // namespace tarn::boot
