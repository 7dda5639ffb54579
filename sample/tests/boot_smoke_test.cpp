// Boots the sample package with tarn-player, each run its own process on a home in a
// temporary directory, and checks what a player sees and what the boot leaves in the home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/engine/log.h"
#include "tarn/engine/settings.h"
#include "tarn/engine/text.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tarn::engine::from_utf8;
using tarn::engine::Log;
using tarn::engine::Settings;
using tarn::engine::Text;
using tarn::test_support::ProcessResult;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

// What a boot prints: the game comes up in the lobby, which counts its visit in the stored
// settings (the count goes on from start to start) and switches to the arena, which reads it.
std::string boot_output(int visit) {
  const std::string count = std::to_string(visit);
  return "info: B00\n"
         "game: lobby is running (24 modules, bridge answered \"\")\n"
         "info: lobby: visit " +
         count +
         ", on to the arena\n"
         "info: arena: Arena is open, visit " +
         count + "\n";
}

ProcessResult boot(const fs::path& package, const fs::path& home) {
  return run_process({SAMPLE_PLAYER, package.string(), "--home", home.string()});
}

void expect_clean_boot(const ProcessResult& run, int visit) {
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, boot_output(visit));
  EXPECT_EQ(run.err, "");
}

// A clean boot of a hot update: the same, with one notice naming the update that loaded.
void expect_clean_update_boot(const ProcessResult& run, int visit, const std::string& release) {
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, boot_output(visit));
  EXPECT_EQ(run.err.rfind("note: hot update: release " + release + " loaded from home/files/", 0),
            0u)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

std::optional<Text> stored(const fs::path& home, std::string_view key) {
  Log log;
  Settings settings(home / "settings.sqlite3", log);
  return settings.get(from_utf8(key));
}

void store(const fs::path& home, std::string_view key, std::string_view value) {
  Log log;
  Settings settings(home / "settings.sqlite3", log);
  settings.set(from_utf8(key), from_utf8(value));
  settings.save();
}

// What an earlier version of the app left in the home: the files and directories under the
// write root and the stored versions that the version reset discards.
void leave_old_version_state(const fs::path& home) {
  const fs::path files = home / "files";
  write_file(files / "_files.txt", "old file list");
  write_file(files / "AssetBundle" / "ui.bundle", "old bundle");
  write_file(files / "BinaryFile" / "table.bin", "old table");
  write_file(files / "Logo" / "logo.png", "old logo");
  write_file(files / "saves" / "slot1.sav", "kept by every reset");
  store(home, "appVersion", "0.9.0");
  store(home, "resVersion", "41");
}

std::vector<std::string> old_version_leftovers(const fs::path& home) {
  std::vector<std::string> present;
  for (const char* name : {"_files.txt", "AssetBundle", "BinaryFile", "Logo"}) {
    if (fs::exists(home / "files" / name)) present.emplace_back(name);
  }
  for (const char* key : {"appVersion", "resVersion"}) {
    if (stored(home, key)) present.emplace_back(std::string("setting ") + key);
  }
  return present;
}

const std::vector<std::string> kAllLeftovers = {
    "_files.txt", "AssetBundle", "BinaryFile", "Logo", "setting appVersion", "setting resVersion"};

TEST(SampleBoot, FreshHomeBootsTheGameThenTheSecondBootShowsTheSame) {
  TempDir temp;
  const fs::path home = temp / "home";

  for (int visit : {1, 2}) {
    SCOPED_TRACE(visit == 1 ? "first boot" : "second boot");
    expect_clean_boot(boot(SAMPLE_PACKAGE_DIR, home), visit);
    EXPECT_EQ(stored(home, "originVersion"), from_utf8(SAMPLE_APP_VERSION));
    EXPECT_EQ(stored(home, "lobby.visits"), from_utf8(std::to_string(visit)));
  }
}

// The version reset runs on the first boot and after the version text changes, and only then;
// the game comes up the same way on every path.
TEST(SampleBoot, VersionResetRunsOnFirstBootAndOnANewVersionOnly) {
  TempDir temp;
  const fs::path home = temp / "home";
  const fs::path upgraded = temp / "upgraded";
  fs::copy(SAMPLE_PACKAGE_DIR, upgraded, fs::copy_options::recursive);
  write_file(upgraded / "resources" / "AppVersion.txt", "1.0.1");

  struct Step {
    const char* what;
    fs::path package;
    std::vector<std::string> leftovers_after;
    std::string origin_version_after;
  };
  const std::vector<Step> steps = {
      {"first boot", SAMPLE_PACKAGE_DIR, {}, SAMPLE_APP_VERSION},
      {"same version again", SAMPLE_PACKAGE_DIR, kAllLeftovers, SAMPLE_APP_VERSION},
      {"new version", upgraded, {}, "1.0.1"},
      {"new version again", upgraded, kAllLeftovers, "1.0.1"},
  };
  int visit = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    leave_old_version_state(home);
    expect_clean_boot(boot(step.package, home), ++visit);
    EXPECT_EQ(old_version_leftovers(home), step.leftovers_after);
    EXPECT_TRUE(fs::exists(home / "files" / "saves" / "slot1.sav"));
    EXPECT_EQ(stored(home, "originVersion"), from_utf8(step.origin_version_after));
  }
}

// A hot update: the code bundle as the game's updater leaves it under the write root. The
// package here ships no code bundle of its own, so a game that comes up ran the update.
TEST(SampleBoot, HotUpdateUnderTheWriteRootRunsOnlyOnceThePublisherSignedIt) {
  TempDir temp;
  const fs::path package = temp / "package";
  fs::copy(SAMPLE_PACKAGE_DIR, package, fs::copy_options::recursive);
  const fs::path update = temp / "home" / "files" / SAMPLE_CODE_BUNDLE;
  fs::create_directories(update.parent_path());
  fs::rename(package / "streaming" / SAMPLE_CODE_BUNDLE, update);

  // Unsigned: refused once, and set aside so that the next start does not meet it again.
  const ProcessResult unsigned_run = boot(package, temp / "home");
  // The refused update is an error line, so the run reports failure.
  EXPECT_EQ(unsigned_run.exit_code, 1) << unsigned_run.err;
  EXPECT_EQ(unsigned_run.out.rfind("info: B00\nerror: 12\n", 0), 0u) << unsigned_run.out;
  EXPECT_EQ(unsigned_run.out.find("game:"), std::string::npos) << unsigned_run.out;
  const fs::path aside = temp / "home" / "files" / "hot-update" / "set-aside" / SAMPLE_CODE_BUNDLE /
                         "1" / SAMPLE_CODE_BUNDLE;
  ASSERT_TRUE(fs::is_regular_file(aside));
  EXPECT_FALSE(fs::exists(update));

  // Delivered again, signed for this app version: the game runs the update, start after start.
  fs::rename(aside, update);
  const ProcessResult signing =
      run_process({SAMPLE_BUNDLE_TOOL, "sign", update.string(), "--secret-key", SAMPLE_SECRET_KEY,
                   "--app-version-file", (package / "resources" / "AppVersion.txt").string(),
                   "--release", "1"});
  ASSERT_EQ(signing.exit_code, 0) << signing.err;
  expect_clean_update_boot(boot(package, temp / "home"), 1, "1");
  expect_clean_update_boot(boot(package, temp / "home"), 2, "1");
  EXPECT_TRUE(fs::exists(update));
}

}  // namespace
