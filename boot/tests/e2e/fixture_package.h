#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"
#include "test_publisher.h"

namespace tarn::boot::testing {

// The boot component's four fields as the boot scene sets them; none leaves a field out.
struct BootFields {
  std::optional<std::string> dllName = "files";
  std::optional<std::string> dllBundle = "code.bundle";
  std::optional<std::string> sceneName = "Game";
  std::optional<std::string> sceneBundle = "scenes.bundle";
};

// The 24 game modules that the run time expects.
const std::vector<std::string>& expected_modules();

// A fixture module's image, built from source at build time (FrameworkConfig, Main,
// BattleMain, GamePlay).
std::string fixture_module(std::string_view name);

tools::BundleEntry entry(std::string name, std::string_view bytes);
// Entries for the modules, each named "<module>.dll" and holding that module's image.
std::vector<tools::BundleEntry> module_entries(const std::vector<std::string>& modules);

// A scene file with one object per component.
std::string scene_json(const std::vector<BootFields>& boot_components);
std::string probe_scene_json(std::string_view label);

// One app package and one home, fresh in a temporary directory, laid out as a typical
// device install of the game:
//   resources  AppVersion "1.0.0", HotUpate "1", CodeSigningKey: the public key of a
//              publisher made for this package; no WritePath
//   scenes     Boot: one BootAotMono with the default BootFields
//   managed    the facade modules and the scene probe
//   streaming  code.bundle: manifest "files" listing FrameworkConfig.dll, Main.dll and
//              GamePlay.dll, those modules and BattleMain.dll (deflate);
//              scenes.bundle: Game.scene with a probe printing "scene: Game"
// Tests change what they need before running the player.
class FixturePackage {
 public:
  FixturePackage();

  const std::filesystem::path& package() const { return package_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / "files"; }
  std::filesystem::path streaming() const { return package_ / "streaming"; }
  std::filesystem::path settings_file() const { return home_ / "settings.sqlite3"; }

  // Signs `file` as this package's publisher, for this package's app version "1.0.0":
  // writes <file>.minisig.
  void sign(const std::filesystem::path& file, std::uint64_t release = 0) const {
    publisher_.sign(file, release);
  }
  const TestPublisher& publisher() const { return publisher_; }

  void set_resource(std::string_view name, std::string_view bytes) const;
  void remove_resource(std::string_view name) const;
  void set_boot_scene(const std::vector<BootFields>& components) const;
  void set_builtin_scene(std::string_view name, std::string_view json) const;

  // Writes a bundle (default lead bytes) at `file`, creating its folder.
  static void write_bundle(const std::filesystem::path& file,
                           const std::vector<tools::BundleEntry>& entries,
                           tools::Compression compression = tools::Compression::deflate);
  // A code bundle whose manifest "files" holds `manifest` and which holds every fixture
  // module, each as "<module>.dll".
  static void write_code_bundle(const std::filesystem::path& file, std::string_view manifest);
  static void write_scene_bundle(const std::filesystem::path& file, std::string_view label);

  // Stored settings as the app left them (committed).
  void store_settings(const std::map<std::string, std::string>& values) const;
  // The stored value, or none.
  std::optional<std::string> stored_setting(std::string_view key) const;

 private:
  test_support::TempDir dir_;
  TestPublisher publisher_;
  std::filesystem::path package_;
  std::filesystem::path home_;
};

using test_support::tree;

// Files the version reset deletes, and one of each kind it must leave.
void seed_reset_targets(const std::filesystem::path& root);
inline const std::vector<std::string> kSeededSurvivors = {"keep.txt", "other", "other/o.txt"};
const std::vector<std::string>& seeded_all();

}  // namespace tarn::boot::testing
