/*
 * Tests construction and teardown of the engine, and the parts it hands out. Most tests build an
 * Engine from a package directory and a home directory under a fresh TempDir, then compare its
 * paths, settings, resources, scenes and log with what lies on disk. One engine at a time may be
 * live in the process, so a test has to let its engine go before the next one is made.
 */
#include "tarn/engine/engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "tarn/engine/fault.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::engine {
namespace {

using test_support::TempDir;
using test_support::write_file;

// The generic form has forward slashes on each platform, which is the form the engine's path texts
// are compared in.
Text text_of(const std::filesystem::path& path) {
  return from_utf8(path.generic_string());
}

TEST(EngineTest, CurrentIsTheOneLiveEngine) {
  TempDir temp;
  EXPECT_THROW(Engine::current(), Fault);
  {
    Engine engine({temp / "package", temp / "home"});
    EXPECT_EQ(&Engine::current(), &engine);
    try {
      Engine second({temp / "package", temp / "other-home"});
      ADD_FAILURE() << "a second engine was made";
    } catch (const Fault& fault) {
      EXPECT_NE(std::string(fault.what()).find("already"), std::string::npos) << fault.what();
    }
    EXPECT_EQ(&Engine::current(), &engine) << "the failed second engine leaves the first";
    // The refusal has to come before any directory is made, or a rejected engine would leave its
    // home behind.
    EXPECT_FALSE(std::filesystem::exists(temp / "other-home"));
  }
  EXPECT_THROW(Engine::current(), Fault);
  // Once the first is gone another may be made.
  Engine again({temp / "package", temp / "home"});
  EXPECT_EQ(&Engine::current(), &again);
}

TEST(EngineTest, StorageDirectoriesAndSettingsLiveWhereThePackageLayoutSays) {
  TempDir temp;
  // A trailing separator and a dot segment do not show in the texts.
  Engine engine({temp / "package/", temp / "." / "home/"});
  EXPECT_TRUE(std::filesystem::is_directory(temp / "home/files"));
  EXPECT_EQ(engine.persistent_data_path(), text_of(temp / "home/files"));
  EXPECT_EQ(engine.streaming_assets_path(), text_of(temp / "package/streaming"));
  // Path equality goes element by element, so the dot segment must still be in this path, unlike
  // in the two texts above.
  EXPECT_EQ(engine.settings().file(), temp / "." / "home/" / "settings.sqlite3");
  EXPECT_FALSE(engine.is_editor());

  // The settings sit beside the data directory, so a wipe of it leaves them.
  engine.settings().set(u"originVersion", u"1.0");
  engine.settings().save();
  std::filesystem::remove_all(temp / "home/files");
  EXPECT_TRUE(std::filesystem::exists(temp / "home/settings.sqlite3"));
}

TEST(EngineTest, RelativeDirectoriesBecomeAbsoluteTexts) {
  TempDir temp;
  // The working directory is process-wide and has to be set before the engine is built from
  // relative names.
  std::filesystem::current_path(temp.path());
  Engine engine({"package", "home", true});
  EXPECT_EQ(engine.persistent_data_path(), text_of(temp / "home/files"));
  EXPECT_EQ(engine.streaming_assets_path(), text_of(temp / "package/streaming"));
  EXPECT_TRUE(engine.is_editor());
}

TEST(EngineTest, ServicesReadThePackage) {
  TempDir temp;
  write_file(temp / "package/resources/AppVersion.txt", "1.2.0");
  write_file(temp / "package/scenes/Boot.scene", R"({"objects": [{"name": "Boot"}]})");
  auto sink = std::make_shared<RecordingLogSink>();
  Engine engine({temp / "package", temp / "home"}, {sink});
  EXPECT_EQ(engine.resources().find(u"AppVersion"), Text(u"1.2.0"));
  engine.scenes().load_scene(u"Boot");
  engine.scenes().run_frame();
  EXPECT_EQ(engine.scenes().open_scenes(), (std::vector<Text>{u"Boot"}));
  engine.log().info(u"B00");
  EXPECT_EQ(sink->lines(), (std::vector<RecordingLogSink::Line>{{LogLevel::info, u"B00"}}));
}

TEST(EngineTest, DataDirectoryThatCannotBeMadeIsAFaultNamingIt) {
  TempDir temp;
  // A regular file already holds the name home/files, so no directory can be made there, whatever
  // rights the user has.
  write_file(temp / "home/files", "a file where the data directory goes");
  try {
    Engine engine({temp / "package", temp / "home"});
    FAIL() << "an engine was made without its data directory";
  } catch (const IoFault& fault) {
    EXPECT_NE(std::string(fault.what()).find((temp / "home/files").generic_string()),
              std::string::npos)
        << fault.what();
  }
  EXPECT_THROW(Engine::current(), Fault) << "a failed engine does not become current";
}

}  // namespace
}  // namespace tarn::engine
