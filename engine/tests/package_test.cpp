/*
 * Checks PackageManifest::read, which turns the app.json of a package folder into a name, a boot
 * scene and a list of expected modules. Each test writes its own app.json into a temporary folder
 * and reads the folder back. Bad input has to raise a Fault whose message starts with the file's
 * path and holds the reason.
 */
#include "tarn/engine/package.h"

#include <gtest/gtest.h>

#include <string>

#include "tarn/engine/fault.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::engine {
namespace {

using test_support::TempDir;
using test_support::write_file;

// The modules must keep the order of the JSON array, and the unknown key "extra" must not make the
// read fail.
TEST(PackageManifestTest, ReadsNameBootSceneAndModulesInOrder) {
  TempDir temp;
  write_file(temp / "app.json", R"({"name": "sample-game", "bootScene": "Boot",
      "expectedModules": ["FrameworkConfig", "tarn.res.runtime", "Main"], "extra": 1})");
  PackageManifest manifest = PackageManifest::read(temp.path());
  EXPECT_EQ(manifest.name, "sample-game");
  EXPECT_EQ(manifest.boot_scene, "Boot");
  EXPECT_EQ(manifest.expected_modules,
            (std::vector<std::string>{"FrameworkConfig", "tarn.res.runtime", "Main"}));

  // Written over the first file, so the second read has to see the new text. An empty module list
  // is valid, while a missing one is refused in the table below.
  write_file(temp / "app.json", R"({"name": "a", "bootScene": "B", "expectedModules": []})");
  EXPECT_TRUE(PackageManifest::read(temp.path()).expected_modules.empty());
}

TEST(PackageManifestTest, BadManifestIsAFaultNamingTheFileAndTheReason) {
  struct Case {
    const char* json;  // nullptr: no app.json
    // Only has to occur somewhere in the message, after the path.
    const char* reason;
  };
  // Each JSON object here has a single defect, so the reason can't come from another check. Array
  // positions count from 0: in Main, GamePlay, Main the repeat is reported at [2], not at [0].
  const Case cases[] = {
      {nullptr, "cannot read: No such file or directory"},
      {"", "not valid JSON"},
      {"{\"name\": \"a\",", "not valid JSON"},
      {"\"just text\"", "must be a JSON object, found string"},
      {R"({"bootScene": "B", "expectedModules": []})", "\"name\" is missing"},
      {R"({"name": 5, "bootScene": "B", "expectedModules": []})",
       "\"name\" must be a string, found number"},
      {R"({"name": "", "bootScene": "B", "expectedModules": []})", "\"name\" must not be empty"},
      {R"({"name": "..", "bootScene": "B", "expectedModules": []})",
       "\"name\" must be a plain name"},
      {R"({"name": "a/b", "bootScene": "B", "expectedModules": []})",
       "\"name\" must be a plain name"},
      {R"({"name": "a", "expectedModules": []})", "\"bootScene\" is missing"},
      {R"({"name": "a", "bootScene": null, "expectedModules": []})",
       "\"bootScene\" must be a string, found null"},
      {R"({"name": "a", "bootScene": "B"})", "\"expectedModules\" is missing"},
      {R"({"name": "a", "bootScene": "B", "expectedModules": {}})",
       "\"expectedModules\" must be an array of strings, found object"},
      {R"({"name": "a", "bootScene": "B", "expectedModules": ["Main", 3]})",
       "\"expectedModules\"[1] must be a string, found number"},
      {R"({"name": "a", "bootScene": "B", "expectedModules": ["Main", ""]})",
       "\"expectedModules\"[1] must not be empty"},
      {R"({"name": "a", "bootScene": "B", "expectedModules": ["Main", "GamePlay", "Main"]})",
       "\"expectedModules\"[2] repeats the module 'Main'"},
  };
  for (const Case& c : cases) {
    // A new folder per case, so the case without a file can't find the app.json of an earlier one.
    TempDir temp;
    if (c.json != nullptr) write_file(temp / "app.json", c.json);
    const std::string file = (temp / "app.json").generic_string();
    try {
      PackageManifest::read(temp.path());
      // Reached only when read() returns; without it an accepted bad manifest would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << (c.json ? c.json : "(no file)");
    } catch (const Fault& fault) {
      const std::string message = fault.what();
      // rfind with position 0 tests for a prefix: the message must begin with the path.
      EXPECT_EQ(message.rfind(file + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST(PackageManifestTest, AppJsonThatIsNotAFileIsAFault) {
  TempDir temp;
  // The path exists but is a folder, so a check for existence alone would not catch it.
  std::filesystem::create_directories(temp / "app.json");
  EXPECT_THROW(PackageManifest::read(temp.path()), Fault);
  EXPECT_THROW(PackageManifest::read(temp / "missing-package"), Fault);
}

}  // namespace
}  // namespace tarn::engine
