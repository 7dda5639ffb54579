// The platform surfaces in real tarn-player runs: each case boots one scene of the probe package
// (a copy in a temporary folder, its app.json naming that scene) on a fresh home, once or more,
// and compares what the player printed and how it exited.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarn/engine/log.h"
#include "tarn/engine/settings.h"
#include "tarn/engine/text.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tarn::engine::from_utf8;
using tarn::test_support::ProcessResult;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

// One start of the player and what it must give. The standard output is compared whole, so a
// missing, extra or reordered line fails the run.
struct PlayerRun {
  std::vector<std::string> options;  // besides the package and --home
  // 1 goes with every expected output that holds an error-level line, because the player turns any
  // such line into a failure exit even when the run reaches its end. The word "error" inside an
  // info line does not count, so the file request case expects 0.
  int exit_code;
  // The folders sit in a temporary place whose path is known only once the test runs, hence the
  // placeholders.
  std::string out;  // {home} and {package} stand for the run's folders
};

struct Case {
  // Also becomes the test's name in GoogleTest, so it must be unique and hold only letters, digits
  // or underscores.
  std::string name;
  std::string scene;
  std::vector<PlayerRun> runs;  // on one home, in order
  // Runs once, after the package is copied and before the first start. Cases that need no extra
  // files leave it out and get null.
  void (*prepare)(const fs::path& package) = nullptr;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Replaces every occurrence of `from`, which must not be empty: an empty one matches everywhere
// and the loop would never end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again. With "aXbX", "X" and "XX", the match at 1 gives "aXXbX", the search resumes at 3, finds
  // 4 and gives "aXXbXX".
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The probe package with `scene` as its boot scene.
fs::path package_booting(const fs::path& where, const std::string& scene) {
  // A copy, because app.json is rewritten next and a case's prepare step may add files; the shared
  // probe package must stay as it is for the other cases.
  fs::copy(PROBE_PACKAGE_DIR, where, fs::copy_options::recursive);
  // The scene name goes into the JSON text unescaped, so it must hold no quote or backslash.
  write_file(where / "app.json",
             "{\"name\": \"probe\", \"bootScene\": \"" + scene + "\", \"expectedModules\": []}\n");
  return where;
}

// Opening a pipe for reading blocks until a writer comes, and none ever does here, so a player
// that simply opened it would hang. The mode lets the owner read it, so a refusal cannot come from
// permissions. The assertion returns from this function only; the test body still goes on.
void make_pipe(const fs::path& package) {
  ASSERT_EQ(mkfifo((package / "streaming" / "pipe").c_str(), 0600), 0);
}

// The texts are compared literally: a `?`, as in "two?lines", stands for itself and is no pattern.
// Cases with two runs depend on their order or options: the second settings run reads what the
// first stored, and the second app run differs by --editor. In the last case a line of 70000
// characters must come out as its first 65536 and a note of the full length.
const std::vector<Case> kCases = {
    {"ScenesSwitchByTheNextFrameAndTellTheirOperationAndListeners",
     "Scenes",
     {{{},
       0,
       "info: active Scenes\n"
       "info: additive: NotSupportedException: Umbel.Scenes.SceneManager.LoadScene with "
       "LoadSceneMode.Additive is not provided by the desktop player (one scene is open at a "
       "time)\n"
       "info: asked: isDone False, progress 0\n"
       "info: sceneLoaded Second Single\n"
       "info: completed: isDone True, progress 1\n"
       "info: Second started: active Second, frame 2\n"}}},
    {"AHandlerThatThrowsIsOneErrorLineAndTheFramesGoOn",
     "HandlerFaults",
     {{{},
       1,
       "error: a handler of SceneManager.sceneLoaded threw System.InvalidOperationException: "
       "loaded Second\n"
       "error: a handler of PendingOperation.completed threw System.ArgumentException: "
       "completed\n"
       "info: Second started: active Second, frame 2\n"}}},
    {"ScenesAndSettingsRefuseAThreadOfTheGamesOwn",
     "Threads",
     {{{},
       0,
       "info: settings: InvalidOperationException: StoredSettings may be used only on the "
       "player's thread (in a start step or a handler the engine calls), not on a thread of the "
       "game's own\n"
       "info: scenes: InvalidOperationException: SceneManager may be used only on the player's "
       "thread (in a start step or a handler the engine calls), not on a thread of the game's "
       "own\n"
       "info: here: False Threads\n"}}},
    {"ASwitchToNoSceneEndsItsOperationAfterTheEnginesError",
     "MissingScene",
     {{{},
       1,
       "error: engine: scene 'Nowhere' not found in the package or any open bundle\n"
       "info: completed: isDone True, active MissingScene\n"}}},
    {"SettingsAreKeptInTheStoreToTheNextStart",
     "Settings",
     {{{}, 0, "info: stored; gone False\n"},
      {{},
       0,
       "info: text x'); DELETE FROM settings; --\n"
       "info: int -42, float 0.1\n"
       "info: text as int 7, absent default\n"
       "info: deleted; has False\n"
       "info: null key: ArgumentNullException: Value cannot be null.?Parameter name: key\n"}}},
    {"TextResourcesAndBundlesOpenThroughTheEngine",
     "Resources",
     {{{},
       0,
       "info: builtin hello from the package\n"
       "info: absent True\n"
       "info: outside True\n"
       "info: texture: NotSupportedException: Umbel.Resources.Load<Umbel.Texture2D>: the "
       "desktop player loads text resources only (Umbel.TextResource)\n"
       "info: names note.txt\n"
       "info: entry a note in the read root\n"
       "info: no entry True\n"
       "info: after unload: InvalidOperationException: the bundle is closed or was never "
       "opened\n"
       "info: missing: IOException: cannot open the bundle {package}/streaming/none.bundle: "
       "cannot be opened: No such file or directory\n"
       "info: not a bundle: IOException: cannot open the bundle "
       "{package}/streaming/note.txt: no ZIP archive at byte 4: Not a zip archive\n"
       "info: from memory a note in the read root\n"}}},
    {"TheAppsFactsAreThePlayersFoldersVersionAndFlag",
     "App",
     {{{},
       0,
       "info: data {home}/files\n"
       "info: read {package}/streaming\n"
       "info: version 2.5.1\n"
       "info: editor False, platform LinuxPlayer\n"},
      {{"--editor"},
       0,
       "info: data {home}/files\n"
       "info: read {package}/streaming\n"
       "info: version 2.5.1\n"
       "info: editor True, platform LinuxEditor\n"}}},
    {"DebugWritesInfoAndErrorLinesOfOneLineEach",
     "Log",
     {{{},
       1,
       "info: plain\n"
       "info: careful\n"
       "error: broken\n"
       "info: Null\n"
       "info: two?lines\n"}}},
    {"FileRequestsReadPathsAndFileUrlsWhileFramesGoOn",
     "Files",
     {{{},
       0,
       "info: path: done True, text a note in the read root, error \n"
       "info: url: done True, text a note in the read root, error \n"
       "info: missing: done True, text , error cannot read "
       "{package}/streaming/note.txt.none: No such file or directory\n"
       "info: http: NotSupportedException: Umbel.Networking.WebRequest.SendWebRequest for http "
       "URLs is not provided by the desktop player (it reads local files only)\n"
       "info: disposed: done True, error the request was disposed before it finished\n"}}},
    {"FrameCountAndTimeComeFromTheEngine",
     "Frames",
     {{{},
       0,
       "info: first: frame 1, time 0\n"
       "info: later: frame 2, time moved True, engine frame True\n"}}},
    {"EveryMemberMarkedNotInPlayerThrowsNamingItselfAndValuesWork",
     "Unsupported",
     {{{},
       0,
       "info: unsupported: each marked member threw NotSupportedException naming itself\n"
       "info: values: 1.5 2.5 3.5\n"}}},
    {"HostileInputGetsClearErrorsAndNeverBlocks",
     "Hostile",
     {{{},
       1,
       "info: pipe bundle: IOException: cannot open the bundle {package}/streaming/pipe: not a "
       "regular file\n"
       "info: long key: InvalidOperationException: the key holds 5000 characters, more than "
       "the 4096 allowed\n"
       "info: nul key: with nul / plain\n"
       "info: lone surrogate: InvalidOperationException: the key holds a lone surrogate, which "
       "the settings cannot store\n"
       "info: garbage bundle: IOException: the bytes are not a bundle\n"
       "info: " +
           std::string(65536, 'x') +
           " ... (cut, 70000 characters in all)\n"
           "info: pipe request: cannot read {package}/streaming/pipe: not a regular file\n"
           "error: engine: scene '../Settings' not found (not a valid scene name)\n"}},
     make_pipe},
};

class Surfaces : public testing::TestWithParam<Case> {};

// Copies the package, prepares it, then starts the player once per entry of `runs`, each time with
// the same package and home.
TEST_P(Surfaces, PlayerRunShowsIt) {
  const Case& c = GetParam();
  TempDir temp;
  const fs::path package = package_booting(temp / "package", c.scene);
  if (c.prepare != nullptr) c.prepare(package);
  // Only named here, not created, so the first run meets a home that does not exist yet. It stays
  // the same for the whole loop, which lets a later run find what an earlier one stored.
  const fs::path home = temp / "home";
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    // Counted from 1, so a failure at i = 1 is reported under "run 2".
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const PlayerRun& run = c.runs[i];
    std::vector<std::string> argv = {PROBE_PLAYER, package.string(), "--home", home.string()};
    argv.insert(argv.end(), run.options.begin(), run.options.end());
    const ProcessResult result = run_process(argv);
    // Death by a signal is checked apart from the exit code. These checks do not stop the test, so
    // the output is still compared and the later runs still happen.
    EXPECT_EQ(result.signal, 0);
    // Standard error is not compared, only shown here, since the player reports there why it gave
    // up.
    EXPECT_EQ(result.exit_code, run.exit_code) << result.err;
    // The same path strings that were passed on the command line are filled in, so the player must
    // print its folders as it was given them.
    EXPECT_EQ(result.out,
              replaced(replaced(run.out, "{home}", home.string()), "{package}", package.string()));
  }
}

INSTANTIATE_TEST_SUITE_P(Player, Surfaces, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// What game code stored is in the SQLite file the shell keeps its own values in.
TEST(SurfaceSettings, GameSettingsAreInTheShellsStore) {
  TempDir temp;
  const fs::path package = package_booting(temp / "package", "Settings");
  const fs::path home = temp / "home";
  const ProcessResult result =
      run_process({PROBE_PLAYER, package.string(), "--home", home.string()});
  // Stops here on failure, as the store would then say nothing about the stored values.
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  tarn::engine::Log log;
  // Opened only after the player has exited, and with the engine's own settings class instead of a
  // second player, which shows that the values are in this very file.
  tarn::engine::Settings settings(home / "settings.sqlite3", log);
  // Numbers are expected back as their text, here and for the float below.
  EXPECT_EQ(settings.get(u"probe.int"), from_utf8("-42"));
  EXPECT_EQ(settings.get(u"probe.float"), from_utf8("0.1"));
  // Key and value both carry SQL. They come back unchanged only if the store treats them as data
  // and not as part of a statement.
  EXPECT_EQ(settings.get(u"probe.text'; DROP TABLE settings; --"),
            from_utf8("x'); DELETE FROM settings; --"));
  EXPECT_FALSE(settings.has_key(u"probe.gone"));
}

}  // namespace
