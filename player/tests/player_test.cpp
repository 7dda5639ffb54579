/*
 * Tests the player at two levels. Command-line behaviour is checked by running the built
 * executable through run_process and comparing exit code, stdout and stderr; engine-side behaviour
 * is checked by calling run_app in the test process, with a callback that receives the Player and
 * can register components or look at its state. Packages come from the smoke package or from
 * make_package, which writes a minimal one into a temporary folder. Runs that need a home get one
 * in a TempDir, apart from the tests of the default and of the empty home.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tarn/engine/engine.h"
#include "tarn/player/app.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"

namespace tarn::player {
namespace {

using test_support::lines_of;
using test_support::run_process;
using test_support::TempDir;
using test_support::write_file;

const std::string kPlayer = TARN_PLAYER_EXE;
const std::string kSmokePackage = TARN_SMOKE_PACKAGE;
// Compared with the whole of stdout, final newline included, so one extra line of output fails the
// tests that use it.
const std::string kSmokeErrorLine =
    "error: engine: scene 'Boot', object 'Boot': cannot create component 'NoSuchComponent': "
    "unknown component type 'NoSuchComponent'\n";

TEST(PlayerTest, HelpNamesEveryOption) {
  auto result = run_process({kPlayer, "--help"});
  EXPECT_EQ(result.exit_code, 0);
  for (const char* word : {"PACKAGE", "--home", "--editor", "--frames", "--lock-wait", "--version",
                           "app.json", "tarn-player status"}) {
    EXPECT_NE(result.out.find(word), std::string::npos) << word << " missing from\n" << result.out;
  }
}

// The values cover different ways to be unusable: a negative count, a word, a 23-digit number that
// no 64-bit integer holds, and "nan" and "inf", which the standard floating-point parsers accept
// as numbers and which therefore need a refusal of their own.
TEST(PlayerTest, BadCommandLinesFailWithAMessage) {
  const std::vector<std::vector<std::string>> command_lines = {
      {kPlayer},
      {kPlayer, kSmokePackage, "--frames", "-1"},
      {kPlayer, kSmokePackage, "--frames", "many"},
      {kPlayer, kSmokePackage, "--frames", "99999999999999999999999"},
      {kPlayer, kSmokePackage, "--no-such-option"},
      {kPlayer, kSmokePackage, "--lock-wait", "-1"},
      {kPlayer, kSmokePackage, "--lock-wait", "nan"},
      {kPlayer, kSmokePackage, "--lock-wait", "inf"},
  };
  for (const auto& argv : command_lines) {
    auto result = run_process(argv);
    EXPECT_EQ(result.exit_code, kExitBadPackage) << argv.back();
    // One line, named, pointing at the help.
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: the line must
    // begin with the program's name.
    EXPECT_EQ(result.err.rfind("tarn-player: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("(see --help)"), std::string::npos) << result.err;
  }
}

TEST(PlayerTest, VersionIsPrintedAndAnEmptyHomeIsRefused) {
  auto version = run_process({kPlayer, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("tarn-player ", 0), 0u) << version.out;
  EXPECT_EQ(lines_of(version.out).size(), 1u);

  // An empty home would be the current folder.
  auto empty = run_process({kPlayer, kSmokePackage, "--home", ""});
  EXPECT_EQ(empty.exit_code, kExitBadPackage);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("--home"), std::string::npos) << empty.err;
  // Relative paths on purpose: with an empty home these two would land in the current folder, so
  // neither may appear there.
  EXPECT_FALSE(std::filesystem::exists("files"));
  EXPECT_FALSE(std::filesystem::exists("settings.sqlite3"));
  // The same refusal through run_app, which bypasses the command line: an empty home_dir set by a
  // caller must be refused too, not replaced by the default home.
  PlayerOptions options;
  options.package_dir = kSmokePackage;
  options.home_dir = std::filesystem::path();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_app(options), kExitBadPackage);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("home"), std::string::npos);
}

// Each case breaks app.json in one way, and the single error line must name both the file and the
// reason.
TEST(PlayerTest, UnusablePackageGivesOneErrorLineNamingAppJson) {
  struct Case {
    const char* name;
    const char* app_json;  // nullptr: no app.json at all
    const char* reason;
  };
  const Case cases[] = {
      {"missing", nullptr, "cannot read"},
      {"not-json", "{\"name\": ", "not valid JSON"},
      {"not-an-object", "[]", "must be a JSON object"},
      {"no-boot-scene", R"({"name": "a", "expectedModules": []})", "\"bootScene\" is missing"},
      {"modules-not-array", R"({"name": "a", "bootScene": "Boot", "expectedModules": "x"})",
       "\"expectedModules\" must be an array of strings"},
      {"name-escapes", R"({"name": "../up", "bootScene": "Boot", "expectedModules": []})",
       "\"name\" must be a plain name"},
  };
  // One home path serves the whole table, so the check after the loop covers each of the cases at
  // once.
  TempDir temp;
  for (const Case& c : cases) {
    const auto package = temp / c.name;
    std::filesystem::create_directories(package);
    // Without app_json the package folder still exists, so "missing" tests an absent file, not an
    // absent folder; the absent folder comes last in this test.
    if (c.app_json != nullptr) write_file(package / "app.json", c.app_json);
    auto result = run_process({kPlayer, package.string(), "--home", (temp / "home").string()});
    EXPECT_EQ(result.exit_code, kExitBadPackage) << c.name;
    auto lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << result.err;
    // The message is searched for the path in its forward-slash form, which is what generic_string
    // gives.
    EXPECT_NE(lines[0].find((package / "app.json").generic_string()), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(result.out, "") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(temp / "home")) << "nothing is made for a bad package";

  // A sparse app.json: its size alone refuses it, nothing is read.
  const auto huge = temp / "huge";
  write_file(huge / "app.json", R"({"name": "a", "bootScene": "Boot", "expectedModules": []})");
  // The JSON written above has the required fields, so its content gives no ground for refusal.
  // Growing the file to 1 << 30 = 1,073,741,824 bytes leaves the size as the reason.
  std::filesystem::resize_file(huge / "app.json", std::uintmax_t{1} << 30);
  auto too_large = run_process({kPlayer, huge.string(), "--home", (temp / "home").string()});
  EXPECT_EQ(too_large.exit_code, kExitBadPackage);
  EXPECT_NE(too_large.err.find("larger than"), std::string::npos) << too_large.err;
  EXPECT_EQ(lines_of(too_large.err).size(), 1u);

  auto result = run_process({kPlayer, (temp / "no-such-dir").string()});
  EXPECT_EQ(result.exit_code, kExitBadPackage);
  EXPECT_EQ(lines_of(result.err).size(), 1u);
  EXPECT_NE(result.err.find("app.json"), std::string::npos);
}

TEST(PlayerTest, SmokePackageRunsToTheEnd) {
  TempDir home;
  auto result = run_process({kPlayer, kSmokePackage, "--home", home.path().string()});
  // The run goes to its end, but it logged an error line: exit 1.
  EXPECT_EQ(result.exit_code, kExitFailure) << result.err;
  // An error that the engine logs goes to stdout; stderr must stay empty, as it carries the
  // player's own messages.
  EXPECT_EQ(result.out, kSmokeErrorLine);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(home / "files"));
  EXPECT_TRUE(std::filesystem::exists(home / "settings.sqlite3"));
}

// A game's source folder given in place of the package built into its package/ folder gets a
// note naming that folder, whether the source folder has an app.json of its own or not; a
// package, and a folder that has no built package, get none.
TEST(PlayerTest, ASourceFolderIsPointedToItsBuiltPackage) {
  struct Case {
    const char* name;
    bool source_app_json;  // the source folder holds an app.json too (as new-game writes one)
    bool built;            // package/ is there, with its app.json
    int exit_code;
  };
  // The exit code depends on the source folder's own app.json, the note on package/ being there.
  // The second case shows them apart: the run fails, yet the note is still given.
  const Case cases[] = {
      {"sourceWithAppJson", true, true, kExitOk},
      {"sourceWithoutAppJson", false, true, kExitBadPackage},
      {"notBuiltYet", true, false, kExitOk},
  };
  for (const Case& c : cases) {
    TempDir temp;
    const std::filesystem::path source = temp / "mygame";
    std::filesystem::create_directories(source);
    if (c.built)
      std::filesystem::copy(kSmokePackage, source / "package",
                            std::filesystem::copy_options::recursive);
    // Only app.json is copied, without any scene. That is enough here because a run of zero frames
    // never loads the boot scene.
    if (c.source_app_json) {
      std::filesystem::copy_file(std::filesystem::path(kSmokePackage) / "app.json",
                                 source / "app.json");
    }
    // Zero frames also keep the smoke package's error line from being logged; a run that loaded
    // the scene would end with kExitFailure instead of kExitOk.
    const auto run = run_process(
        {kPlayer, source.string(), "--home", (temp / "home").string(), "--frames", "0"});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << ": " << run.err;
    const std::string note = "tarn-player: note: " + source.string() +
                             " looks like a game's source folder, not its app package: the "
                             "package built from it is " +
                             (source / "package").string() + " (run tarn-player " +
                             (source / "package").string() + ")";
    // Compares two booleans, so a note that appears where none is due fails just as a missing one
    // does.
    EXPECT_EQ(test_support::contains(run.err, note), c.built) << c.name << ": " << run.err;
  }
  // The package itself: no note.
  TempDir home;
  const auto package = run_process({kPlayer, kSmokePackage, "--home", home.path().string()});
  EXPECT_EQ(package.err, "");
}

// The two runs share a home and differ only in the frame count. One frame is enough to load the
// boot scene and reach its unknown component, which turns exit code 0 into kExitFailure.
TEST(PlayerTest, FramesBoundTheRun) {
  TempDir home;
  // No frame: the boot scene is asked for but never loaded.
  auto none =
      run_process({kPlayer, kSmokePackage, "--home", home.path().string(), "--frames", "0"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "");
  auto one = run_process({kPlayer, kSmokePackage, "--home", home.path().string(), "--frames", "1"});
  EXPECT_EQ(one.exit_code, kExitFailure) << one.err;
  EXPECT_EQ(one.out, kSmokeErrorLine);
}

TEST(PlayerTest, DefaultHomeIsUnderTheDataHome) {
  TempDir data_home;
  // Set in this process's environment, where default_home reads it below; the player started next
  // must pick it up as well.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1), 0);
  auto result = run_process({kPlayer, kSmokePackage});
  EXPECT_EQ(result.exit_code, kExitFailure) << result.err;
  EXPECT_TRUE(std::filesystem::is_directory(data_home / "tarn/player-smoke/files"));
  EXPECT_EQ(default_home("game"), data_home / "tarn/game");

  // A relative XDG_DATA_HOME does not count; $HOME/.local/share is used then.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", "relative/dir", 1), 0);
  ASSERT_EQ(::setenv("HOME", data_home.path().c_str(), 1), 0);
  EXPECT_EQ(default_home("game"), data_home / ".local/share/tarn/game");
  ASSERT_EQ(::unsetenv("HOME"), 0);
  // With a relative XDG_DATA_HOME ignored and HOME gone, no base folder is left, so default_home
  // throws instead of falling back to a relative path.
  EXPECT_THROW(default_home("game"), std::runtime_error);
}

// A package in a temporary folder whose boot scene holds the given components.
std::filesystem::path make_package(const TempDir& temp, const std::string& components_json) {
  const auto package = temp / "package";
  write_file(package / "app.json",
             R"({"name": "test-app", "bootScene": "Boot", "expectedModules": []})");
  write_file(package / "scenes/Boot.scene",
             R"({"objects": [{"name": "Boot", "components": [)" + components_json + "]}]}");
  return package;
}

// Sets a stored setting from its start step.
class SettingWriter final : public engine::Component {
 public:
  explicit SettingWriter(const engine::ComponentFields& fields)
      : key_(fields.at("key")), value_(fields.at("value")) {}
  void start() override { engine::Engine::current().settings().set(key_, value_); }

 private:
  engine::Text key_;
  engine::Text value_;
};

// Reloads its own scene from every start step, so the app never runs out of work.
class Restarter final : public engine::Component {
 public:
  // Keeps a reference to the caller's counter, which must outlive each instance: the scene is
  // loaded again and again and brings a new Restarter each time.
  explicit Restarter(int& starts) : starts_(starts) {}
  void start() override {
    ++starts_;
    engine::Engine::current().scenes().load_scene(u"Boot");
  }

 private:
  int& starts_;
};

// Writes a setting during a run, then reads it back through a second engine opened on the same
// home. The first run has ended by then, so the value can come only from what was stored there.
TEST(PlayerTest, SettingsAreSavedAtQuit) {
  TempDir temp;
  const auto package = make_package(
      temp, R"({"type": "SettingWriter", "fields": {"key": "originVersion", "value": "1.2.0"}})");
  PlayerOptions options;
  options.package_dir = package;
  options.home_dir = temp / "home";
  // The callback has to run before the boot scene loads: a type not registered by then would give
  // the "unknown component type" error and a failing exit code.
  int code = run_app(options, [](Player& player) {
    player.engine().components().register_native(
        "SettingWriter", {"key", "value"},
        [](const engine::ComponentFields& f) { return std::make_unique<SettingWriter>(f); });
  });
  ASSERT_EQ(code, kExitOk);

  engine::Engine later({package, temp / "home"});
  EXPECT_EQ(later.settings().get(u"originVersion"), engine::Text(u"1.2.0"));
}

// Each start asks for the scene again, so the run would go on for ever without max_frames. One
// start per frame makes five frames give exactly five starts.
TEST(PlayerTest, FramesBoundARunThatNeverSettles) {
  TempDir temp;
  const auto package = make_package(temp, R"({"type": "Restarter"})");
  int starts = 0;
  PlayerOptions options;
  options.package_dir = package;
  options.home_dir = temp / "home";
  options.max_frames = 5;
  int code = run_app(options, [&starts](Player& player) {
    player.engine().components().register_native(
        "Restarter", {},
        [&starts](const engine::ComponentFields&) { return std::make_unique<Restarter>(starts); });
  });
  EXPECT_EQ(code, kExitOk);
  EXPECT_EQ(starts, 5);
}

TEST(PlayerTest, EditorFlagReachesTheEngine) {
  TempDir temp;
  const auto package = make_package(temp, "");
  for (bool editor : {false, true}) {
    PlayerOptions options;
    options.package_dir = package;
    options.home_dir = temp / "home";
    options.editor = editor;
    // Begins as the opposite of the expected value, so the check after the run also fails if the
    // callback was never called.
    bool seen = !editor;
    EXPECT_EQ(run_app(options,
                      [&seen](Player& player) {
                        seen = player.engine().is_editor();
                        EXPECT_EQ(player.manifest().name, "test-app");
                      }),
              kExitOk);
    EXPECT_EQ(seen, editor);
  }
}

// A std::runtime_error from the callback must not leave run_app: it becomes one line on stderr,
// "tarn-player: " followed by the exception's text, and kExitFailure.
TEST(PlayerTest, FaultWhileWiringIsReportedNotThrown) {
  TempDir temp;
  const auto package = make_package(temp, "");
  PlayerOptions options;
  options.package_dir = package;
  options.home_dir = temp / "home";
  testing::internal::CaptureStderr();
  int code =
      run_app(options, [](Player&) { throw std::runtime_error("the run time would not start"); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kExitFailure);
  EXPECT_EQ(err, "tarn-player: the run time would not start\n");
}

// The package is fine and the home is at fault, hence kExitFailure and not kExitBadPackage. A
// regular file at the path keeps a folder from being created there.
TEST(PlayerTest, HomeThatCannotBeMadeIsReported) {
  TempDir temp;
  write_file(temp / "occupied", "a file where the home should be");
  auto result = run_process({kPlayer, kSmokePackage, "--home", (temp / "occupied").string()});
  EXPECT_EQ(result.exit_code, kExitFailure);
  ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find((temp / "occupied").generic_string()), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tarn::player
