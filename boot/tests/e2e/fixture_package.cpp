/*
 * Builds on disk everything a player process needs for one end-to-end start: app description,
 * resources, scenes, managed modules and signed-for bundles. The free functions turn fixture
 * modules and scene descriptions into bytes or bundle entries, and the class writes those under
 * one temporary directory. Its constructor lays out a complete default install, and tests then
 * overwrite single pieces before they start the player. The setters are const because the state
 * they change is files, not members. Settings go through the engine's own store, so values written
 * here and values left by a player share one file.
 */
#include "fixture_package.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tarn/engine/log.h"
#include "tarn/engine/settings.h"
#include "tarn/engine/text.h"

namespace tarn::boot::testing {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const std::vector<std::string>& expected_modules() {
  static const std::vector<std::string> names = {"FrameworkConfig",
                                                 "tarn.res.runtime",
                                                 "tarn.res.ext",
                                                 "tarn.sdk.runtime",
                                                 "tarn.ui.runtime",
                                                 "tarn.audio.runtime",
                                                 "tarn.crash_report.runtime",
                                                 "tarn.hotfix.runtime",
                                                 "tarn.i18n.runtime",
                                                 "tarn.network.runtime",
                                                 "tarn.pool.runtime",
                                                 "tarn.debug.runtime",
                                                 "tarn.time.runtime",
                                                 "Main",
                                                 "BattleMain",
                                                 "GamePlay",
                                                 "__Scripts",
                                                 "DefaultScripts",
                                                 "Motile",
                                                 "Motile.Modules",
                                                 "Osteon.Runtime",
                                                 "Osteon.Skinning",
                                                 "Fleck.UiParticles",
                                                 "Sheen.PostFx"};
  return names;
}

// The name may carry a sub-folder: "ends_process/Main" reads ends_process/Main.dll below the
// fixture directory, which is how tests get another build of Main.
std::string fixture_module(std::string_view name) {
  return read_file(stdfs::path(TARN_BOOT_FIXTURE_DIR) / (std::string(name) + ".dll"));
}

// Copies by pointer and length, so zero bytes inside a module image are kept, and the entry owns
// its bytes. module_entries relies on that: the string it passes in is a temporary.
tools::BundleEntry entry(std::string name, std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
  return {std::move(name), std::vector<std::byte>(p, p + bytes.size())};
}

std::vector<tools::BundleEntry> module_entries(const std::vector<std::string>& modules) {
  std::vector<tools::BundleEntry> entries;
  for (const std::string& m : modules) entries.push_back(entry(m + ".dll", fixture_module(m)));
  return entries;
}

// Objects are named Boot1, Boot2 and so on in the order given; a fault message from the player
// quotes that name. An empty list still gives a valid scene, with "objects" as an empty array.
std::string scene_json(const std::vector<BootFields>& boot_components) {
  nlohmann::json objects = nlohmann::json::array();
  int n = 0;
  for (const BootFields& f : boot_components) {
    // Starts as an explicit object so that a component with all four fields left out writes {} and
    // not null.
    nlohmann::json fields = nlohmann::json::object();
    if (f.dllName) fields["dllName"] = *f.dllName;
    if (f.dllBundle) fields["dllBundle"] = *f.dllBundle;
    if (f.sceneName) fields["sceneName"] = *f.sceneName;
    if (f.sceneBundle) fields["sceneBundle"] = *f.sceneBundle;
    // The extra pair of braces makes "components" an array holding one object; without it the two
    // pairs would become the object itself.
    objects.push_back({{"name", "Boot" + std::to_string(++n)},
                       {"components", {{{"type", "BootAotMono"}, {"fields", fields}}}}});
  }
  return nlohmann::json{{"objects", objects}}.dump(2);
}

std::string probe_scene_json(std::string_view label) {
  nlohmann::json component = {{"type", "Fixture.SceneProbe, boot.fixture.probe"},
                              {"fields", {{"label", std::string(label)}}}};
  return nlohmann::json{{"objects", {{{"name", "Probe"}, {"components", {component}}}}}}.dump(2);
}

// The package and home paths are derived from dir_, which works because dir_ is declared before
// them in the class.
FixturePackage::FixturePackage()
    : publisher_("1.0.0"), package_(dir_ / "package"), home_(dir_ / "home") {
  nlohmann::json app = {
      {"name", "boot-e2e"}, {"bootScene", "Boot"}, {"expectedModules", expected_modules()}};
  write_file(package_ / "app.json", app.dump(2));
  set_resource("AppVersion", "1.0.0");
  set_resource("HotUpate", "1");
  set_resource("CodeSigningKey", publisher_.public_key_text());
  set_boot_scene({BootFields{}});

  const stdfs::path managed = package_ / "managed";
  // copy_file does not create folders, so this one must exist before the loop.
  stdfs::create_directories(managed);
  for (const auto& file : stdfs::directory_iterator(TARN_MANAGED_DIR)) {
    if (file.path().extension() == ".dll")
      stdfs::copy_file(file.path(), managed / file.path().filename());
  }
  // copy_file throws if the target exists, so the managed directory copied above must not already
  // hold this module.
  stdfs::copy_file(stdfs::path(TARN_BOOT_FIXTURE_DIR) / "boot.fixture.probe.dll",
                   managed / "boot.fixture.probe.dll");

  // The two file names, the manifest entry "files" and the scene "Game" must match the defaults in
  // BootFields, or the default boot scene would point at nothing.
  write_code_bundle(streaming() / "code.bundle", "FrameworkConfig.dll\nMain.dll\nGamePlay.dll\n");
  write_scene_bundle(streaming() / "scenes.bundle", "Game");
  stdfs::create_directories(home_);
}

void FixturePackage::set_resource(std::string_view name, std::string_view bytes) const {
  write_file(package_ / "resources" / (std::string(name) + ".txt"), bytes);
}

void FixturePackage::remove_resource(std::string_view name) const {
  // Removing a resource that is not there is no error; remove just returns false.
  stdfs::remove(package_ / "resources" / (std::string(name) + ".txt"));
}

void FixturePackage::set_boot_scene(const std::vector<BootFields>& components) const {
  set_builtin_scene("Boot", scene_json(components));
}

void FixturePackage::set_builtin_scene(std::string_view name, std::string_view json) const {
  write_file(package_ / "scenes" / (std::string(name) + ".scene"), json);
}

void FixturePackage::write_bundle(const stdfs::path& file,
                                  const std::vector<tools::BundleEntry>& entries,
                                  tools::Compression compression) {
  // The home starts empty, so the first update delivered under its data directory has no folder
  // yet.
  stdfs::create_directories(file.parent_path());
  tools::write_bundle(file, entries, compression);
}

void FixturePackage::write_code_bundle(const stdfs::path& file, std::string_view manifest) {
  std::vector<tools::BundleEntry> entries = {entry("files", manifest)};
  // The same four modules go in whatever the manifest says, so a test can list fewer names, or
  // text that names no module.
  for (auto& e : module_entries({"FrameworkConfig", "Main", "BattleMain", "GamePlay"})) {
    entries.push_back(std::move(e));
  }
  write_bundle(file, entries);
}

void FixturePackage::write_scene_bundle(const stdfs::path& file, std::string_view label) {
  // Only the probe's label varies; the entry name stays the one that the default sceneName refers
  // to.
  write_bundle(file, {entry("Game.scene", probe_scene_json(label))});
}

void FixturePackage::store_settings(const std::map<std::string, std::string>& values) const {
  // Declared before the settings that use it, so it is destroyed after them.
  engine::Log log;
  engine::Settings settings(settings_file(), log);
  for (const auto& [key, value] : values) {
    settings.set(engine::from_utf8(key), engine::from_utf8(value));
  }
  settings.save();
}

// Opens the file anew on each call, so a test can poll it while a player is running. A missing key
// gives nullopt, which stays distinct from a stored empty string.
std::optional<std::string> FixturePackage::stored_setting(std::string_view key) const {
  engine::Log log;
  engine::Settings settings(settings_file(), log);
  auto value = settings.get(engine::from_utf8(key));
  if (!value) return std::nullopt;
  return engine::to_utf8(*value);
}

// Keep this in step with seeded_all and kSeededSurvivors, which spell out the same tree by hand.
void seed_reset_targets(const stdfs::path& root) {
  write_file(root / "_files.txt", "list");
  write_file(root / "AssetBundle" / "a.bundle", "a");
  write_file(root / "BinaryFile" / "deep" / "b.bin", "b");
  write_file(root / "Logo" / "logo.png", "l");
  write_file(root / "keep.txt", "k");
  write_file(root / "other" / "o.txt", "o");
}

// Lists folders as well as files: the six seeded files bring five folders, so eleven names. They
// are in byte order, with capitals before "_" and "_" before small letters.
const std::vector<std::string>& seeded_all() {
  static const std::vector<std::string> all = {"AssetBundle",
                                               "AssetBundle/a.bundle",
                                               "BinaryFile",
                                               "BinaryFile/deep",
                                               "BinaryFile/deep/b.bin",
                                               "Logo",
                                               "Logo/logo.png",
                                               "_files.txt",
                                               "keep.txt",
                                               "other",
                                               "other/o.txt"};
  return all;
}

}  // namespace tarn::boot::testing
