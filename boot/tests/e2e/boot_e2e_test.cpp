// Whole starts of the app: each run is its own tarn-player process on its own fresh home,
// with a package laid out from fixture modules built at build time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bundle_patch.h"
#include "expected_lines.h"
#include "fixture_package.h"
#include "player_run.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The engine's report of a fault that ended the boot component's start step.
Line boot_fault(const std::string& what = "") {
  // The fault's own text is checked only where a caller passes a part of it; otherwise the opening
  // of the line decides.
  return AllOf(StartsWith("error: engine: fault in BootAotMono.Start"), HasSubstr(what));
}
// Name and "not found" are matched apart, so the words the engine puts between them may change
// without breaking a test.
Line scene_not_found(const std::string& name) {
  return AllOf(StartsWith("error: engine: scene "), HasSubstr(name), HasSubstr("not found"));
}

// Expected in the runs that load GamePlay, after B00 and before the scene; a scenario that loads
// other modules only must leave it out.
const Line kInit = Line("GamePlay: module initializer ran");
// A start with everything in place: the manifest's three modules, in its order.
const Lines kNormal =
    Lines{"info: B00", kInit, "scene: Game"} + modules({"FrameworkConfig", "Main", "GamePlay"});
// Neither B00 nor a module line: with the switch off the code bundle is not touched, yet the scene
// still opens.
const Lines kSwitchOff = {"scene: Game"};

// Runs the player once and compares its whole output. ElementsAreArray wants every line, in order
// and with none left over, so each expected list also proves that nothing else was logged.
void expect_run(const FixturePackage& package, const Lines& expected,
                const std::vector<std::string>& args = {}) {
  // The process has ended when this returns, so files and settings can be read afterwards.
  const PlayerRun run = run_player(package, args);
  // A run that logged any error-level line exits 1; one that logged none exits 0.
  const bool error_line = std::any_of(run.out.begin(), run.out.end(), [](const std::string& line) {
    // rfind with position 0 matches at the start of the line only; a line that merely contains the
    // words does not count.
    return line.rfind("error: ", 0) == 0;
  });
  // The exit code is derived from the actual output, not from `expected`. A start that logs
  // "error: 21" and still opens its scene must therefore exit 1.
  EXPECT_EQ(run.exit_code, error_line ? 1 : 0) << run.err;
  EXPECT_THAT(run.out, ElementsAreArray(expected)) << "standard error:\n" << run.err;
}

// ---------------------------------------------------------------------------------------
// Starts whose shape repeats: arrange the package, run once, compare the output, check.

struct Scenario {
  // Becomes the last part of the test's name, so it must be letters, digits or underscores and
  // unique within its instantiation.
  const char* label;
  // Changes the package after it was built with its defaults and before the player runs.
  std::function<void(FixturePackage&)> arrange;
  // The complete output, in order; error lines in it also go with exit code 1.
  Lines out;
  // Looks at what the run left on disk and in the settings; null when the output says enough.
  std::function<void(const FixturePackage&)> verify = nullptr;
  // Extra command line arguments for the player, such as --editor.
  std::vector<std::string> args = {};
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the parameter would be shown as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.label;
}

// One fixture class serves several instantiations; their prefixes keep the names apart, so "empty"
// or "missing" can be used in more than one of them.
class BootStart : public ::testing::TestWithParam<Scenario> {};

// Each scenario gets a new package, so no scenario sees files or settings left by another. The
// output is compared before `verify` runs, and a mismatch there does not stop `verify`, as the
// checks are EXPECT ones.
TEST_P(BootStart, Runs) {
  const Scenario& s = GetParam();
  FixturePackage package;
  if (s.arrange) s.arrange(package);
  expect_run(package, s.out, s.args);
  if (s.verify) s.verify(package);
}

// Replaces the shipped code bundle by one with this module list. The text is captured by value
// because the lambda runs long after this function has returned.
auto manifest(std::string text) {
  return [text](FixturePackage& p) { p.write_code_bundle(p.streaming() / "code.bundle", text); };
}
// Keeps a missing resource apart from an empty one, since they act differently: none switches the
// hot update off, an empty text leaves it on.
auto hot_update(std::optional<std::string> text) {
  return [text](FixturePackage& p) {
    if (text) {
      p.set_resource("HotUpate", *text);
    } else {
      p.remove_resource("HotUpate");
    }
  };
}
// Starts from default fields, so a scenario states only its difference. Setting a field to ""
// keeps it in the scene, while reset() leaves it out.
auto boot_fields(std::function<void(BootFields&)> change) {
  return [change](FixturePackage& p) {
    BootFields f;
    change(f);
    p.set_boot_scene({f});
  };
}
// Damages the Main.dll entry alone. FrameworkConfig comes before it in the list and still loads;
// GamePlay comes after it and must not.
auto damaged(EntryDamage damage) {
  return [damage](FixturePackage& p) {
    damage_entry(p.streaming() / "code.bundle", "Main.dll", damage);
  };
}
// The label "Game (built-in)" differs from the bundled scene's "Game", so the output shows which
// of the two was opened.
auto builtin_game_scene(FixturePackage& p) {
  p.set_builtin_scene("Game", probe_scene_json("Game (built-in)"));
}

// Only a text of exactly "0", or no resource, switches off; a blank, a line end or a second zero
// leaves it on. The UTF-16 text passes its length 4 because its last byte is NUL: built from the
// bare literal, the string would stop after three bytes.
INSTANTIATE_TEST_SUITE_P(
    HotUpdateSwitch, BootStart,
    ::testing::Values(Scenario{"zero", hot_update("0"), kSwitchOff},
                      Scenario{"zeroLineEnd", hot_update("0\n"), kNormal},
                      Scenario{"blankZero", hot_update(" 0"), kNormal},
                      Scenario{"twoZeros", hot_update("00"), kNormal},
                      Scenario{"empty", hot_update(""), kNormal},
                      Scenario{"missing", hot_update(std::nullopt), kSwitchOff},
                      // The byte-order mark is not part of the text.
                      Scenario{"zeroUtf16WithMark", hot_update(std::string("\xFF\xFE\x30\x00", 4)),
                               kSwitchOff}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// LF, CRLF and CR each end a name, and the last name needs no line end. In the text with the mark,
// the literal is split after \xBF because the F of FrameworkConfig is a hex digit and would be
// read as part of the escape. Where a module fails, the expected module lines show how far loading
// got: those before it stay, those after it are not loaded.
INSTANTIATE_TEST_SUITE_P(
    Manifest, BootStart,
    ::testing::Values(
        Scenario{"lf", manifest("FrameworkConfig.dll\nMain.dll\nGamePlay.dll\n"), kNormal},
        Scenario{"crlf", manifest("FrameworkConfig.dll\r\nMain.dll\r\nGamePlay.dll\r\n"), kNormal},
        Scenario{"cr", manifest("FrameworkConfig.dll\rMain.dll\rGamePlay.dll\r"), kNormal},
        Scenario{"noLastLineEnd", manifest("FrameworkConfig.dll\nMain.dll\nGamePlay.dll"), kNormal},
        Scenario{"utf8WithMark",
                 manifest("\xEF\xBB\xBF"
                          "FrameworkConfig.dll\nMain.dll\nGamePlay.dll\n"),
                 kNormal},
        Scenario{"orderIsLoadOrder", manifest("GamePlay.dll\nMain.dll\nFrameworkConfig.dll\n"),
                 Lines{"info: B00", kInit, "scene: Game"} +
                     modules({"GamePlay", "Main", "FrameworkConfig"})},
        Scenario{"empty", manifest(""), {"info: B00", "scene: Game"}},
        // An empty line reaches the engine's lookup, whose fault ends the start step: no
        // switch, and a later start step only reports that the start has run.
        Scenario{"emptyLine",
                 [](FixturePackage& p) {
                   // The empty line sits between two real modules, so FrameworkConfig loads and
                   // Main is never reached.
                   p.write_code_bundle(p.streaming() / "code.bundle",
                                       "FrameworkConfig.dll\n\nMain.dll\n");
                   // The second component is there to show that a start which ended in a fault
                   // still counts as run: it logs B01 and does not try again.
                   p.set_boot_scene({BootFields{}, BootFields{}});
                 },
                 Lines{"info: B00", boot_fault(), "error: B01"} + modules({"FrameworkConfig"})},
        Scenario{"trailingBlankIsPartOfTheName",
                 manifest("FrameworkConfig.dll \nMain.dll\n"),
                 {"info: B00", "error: 31", "scene: Game"}},
        // The second of three is missing: the first stays loaded, the third is never read,
        // and the code bundle is closed: a scene only it holds is no longer found.
        Scenario{"missingSecondOfThree",
                 [](FixturePackage& p) {
                   // GamePlay is packed as well, so its absence from the output comes from
                   // stopping at the missing module, not from a missing entry.
                   auto entries = module_entries({"FrameworkConfig", "GamePlay"});
                   // The list is written by hand because it must name a module that the bundle
                   // does not hold.
                   entries.push_back(
                       entry("files", "FrameworkConfig.dll\nMissing.dll\nGamePlay.dll\n"));
                   entries.push_back(entry("Code.scene", probe_scene_json("Code")));
                   p.write_bundle(p.streaming() / "code.bundle", entries);
                   p.set_boot_scene({BootFields{.sceneName = "Code"}});
                 },
                 Lines{"info: B00", "error: 31", scene_not_found("Code")} +
                     modules({"FrameworkConfig"})},
        Scenario{"emptyModule",
                 [](FixturePackage& p) {
                   // Main is packed and listed after the empty module, so a loader that skipped
                   // the bad entry and went on would be noticed by an extra module line.
                   auto entries = module_entries({"FrameworkConfig", "Main"});
                   entries.push_back(entry("Empty.dll", ""));
                   entries.push_back(entry("files", "FrameworkConfig.dll\nEmpty.dll\nMain.dll\n"));
                   p.write_bundle(p.streaming() / "code.bundle", entries);
                 },
                 Lines{"info: B00", "error: 32", "scene: Game"} + modules({"FrameworkConfig"})},
        Scenario{"corruptCompressedData", damaged(EntryDamage::bad_compressed_data),
                 Lines{"info: B00", "error: 33", "scene: Game"} + modules({"FrameworkConfig"})},
        Scenario{"unsupportedMethod", damaged(EntryDamage::unsupported_method),
                 Lines{"info: B00", "error: 33", "scene: Game"} + modules({"FrameworkConfig"})},
        Scenario{
            "storedEntries",
            [](FixturePackage& p) {
              // The same modules and list as a normal start, but stored without compression; the
              // output must not change.
              auto entries = module_entries({"FrameworkConfig", "Main", "GamePlay"});
              entries.push_back(entry("files", "FrameworkConfig.dll\nMain.dll\nGamePlay.dll\n"));
              p.write_bundle(p.streaming() / "code.bundle", entries, tools::Compression::store);
            },
            kNormal},
        Scenario{"missing",
                 boot_fields([](BootFields& f) { f.dllName = "nothing"; }),
                 {"info: B00", "error: 21", "scene: Game"}},
        Scenario{"emptyName",
                 boot_fields([](BootFields& f) { f.dllName = ""; }),
                 {"info: B00", boot_fault()}},
        Scenario{"absentName",
                 boot_fields([](BootFields& f) { f.dllName.reset(); }),
                 {"info: B00", boot_fault()}},
        // The run time refuses a second load of an expected module; the fault ends the step.
        Scenario{
            "expectedModuleTwice", manifest("FrameworkConfig.dll\nFrameworkConfig.dll\nMain.dll\n"),
            Lines{"info: B00", boot_fault("reloading placeholder assembly is not supported!")} +
                modules({"FrameworkConfig"})},
        Scenario{"notAModule",
                 [](FixturePackage& p) {
                   auto entries = module_entries({"FrameworkConfig"});
                   // Not empty, so it does not end as error 32: the bytes reach the run time,
                   // whose fault ends the start step. That is why no scene line is expected here,
                   // unlike after the numbered errors.
                   entries.push_back(entry("Junk.dll", "MZ this is not a module image"));
                   entries.push_back(entry("files", "FrameworkConfig.dll\nJunk.dll\n"));
                   p.write_bundle(p.streaming() / "code.bundle", entries);
                 },
                 Lines{"info: B00", boot_fault()} + modules({"FrameworkConfig"})}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Covers where bundles are looked up: the write root first, then the shipped copy. A code bundle
// that cannot be opened costs the modules but not the scene, and a missing scene bundle logs B02
// but the switch is still tried.
INSTANTIATE_TEST_SUITE_P(
    Bundles, BootStart,
    ::testing::Values(
        Scenario{"noCodeBundle",
                 [](FixturePackage& p) { stdfs::remove(p.streaming() / "code.bundle"); },
                 {"info: B00", "error: 11", "scene: Game"}},
        // The scene bundle holds data, not code: it needs no signature.
        Scenario{"writeRootWins",
                 [](FixturePackage& p) {
                   // Lists Main only, so the module lines tell this copy from the shipped one with
                   // its three modules.
                   p.write_code_bundle(p.data_dir() / "code.bundle", "Main.dll\n");
                   // Must follow the write, since the signature covers the bytes as they are at
                   // this moment.
                   p.sign(p.data_dir() / "code.bundle");
                   p.write_scene_bundle(p.data_dir() / "scenes.bundle", "Game (write root)");
                 },
                 Lines{"info: B00", "scene: Game (write root)"} + modules({"Main"})},
        Scenario{"brokenWriteRootCodeBundle",
                 [](FixturePackage& p) {
                   // The junk is signed so that the start gets past the signature check and fails
                   // at opening: 11 is expected, not 12. The shipped code is not loaded in its
                   // place.
                   write_file(p.data_dir() / "code.bundle", "junk");
                   p.sign(p.data_dir() / "code.bundle");
                 },
                 {"info: B00", "error: 11", "scene: Game"}},
        Scenario{"writeRootCodeBundleWithoutLead",
                 [](FixturePackage& p) {
                   p.write_code_bundle(p.data_dir() / "code.bundle", "Main.dll\n");
                   const std::string whole = read_file(p.data_dir() / "code.bundle");
                   // Drops the first four bytes of an otherwise good bundle.
                   write_file(p.data_dir() / "code.bundle", whole.substr(4));
                   // Signed after the cut, so the signature fits the shortened file and only the
                   // missing lead can stop it.
                   p.sign(p.data_dir() / "code.bundle");
                 },
                 {"info: B00", "error: 11", "scene: Game"}},
        // A write-root scene bundle that does not open is set aside; the shipped one is used.
        Scenario{"brokenWriteRootSceneBundle",
                 [](FixturePackage& p) { write_file(p.data_dir() / "scenes.bundle", "junk"); },
                 kNormal,
                 [](const FixturePackage& p) {
                   // Moved away, not only passed over, so the next start does not meet the same
                   // broken file.
                   EXPECT_FALSE(stdfs::exists(p.data_dir() / "scenes.bundle"));
                   // Slot "1" is the first one for this bundle name, as the data directory was
                   // fresh.
                   EXPECT_THAT(read_file(p.data_dir() / "hot-update" / "set-aside" /
                                         "scenes.bundle" / "1" / "reason.txt"),
                               HasSubstr("kind: broken\nreason: it does not open as a bundle"));
                 }},
        // 16,000,000 '[' (15 KB deflated): refused as the text is read, never built.
        Scenario{"sceneNestedPastTheCap",
                 [](FixturePackage& p) {
                   // The brackets are never closed, so the text is no valid JSON either. The
                   // expected message shows that the depth cap is met first: 64 levels are
                   // allowed, so the 65th bracket is already too many. The modules were loaded
                   // before the switch and stay listed.
                   p.write_bundle(p.streaming() / "scenes.bundle",
                                  {entry("Game.scene", std::string(16'000'000, '['))});
                 },
                 Lines{"info: B00", kInit,
                       AllOf(StartsWith("error: engine: scene 'Game' in "),
                             EndsWith(": arrays and objects nested more than 64 deep (the cap "
                                      "of a scene)"))} +
                     modules({"FrameworkConfig", "Main", "GamePlay"})},
        Scenario{"directoriesInWriteRootAreNotBundles",
                 [](FixturePackage& p) {
                   // Something exists at both bundle paths, but as folders; the lookup has to pass
                   // over them and take the shipped bundles without an error line.
                   stdfs::create_directories(p.data_dir() / "code.bundle");
                   stdfs::create_directories(p.data_dir() / "scenes.bundle");
                 },
                 kNormal},
        Scenario{"noSceneBundle",
                 [](FixturePackage& p) { stdfs::remove(p.streaming() / "scenes.bundle"); },
                 Lines{"info: B00", kInit, "error: B02", scene_not_found("Game")} +
                     modules({"FrameworkConfig", "Main", "GamePlay"})},
        Scenario{"sceneKnownOtherwise",
                 [](FixturePackage& p) {
                   // Without the scene bundle B02 is logged, yet the name is still looked up among
                   // the scenes the engine knows, and the built-in one is found.
                   stdfs::remove(p.streaming() / "scenes.bundle");
                   builtin_game_scene(p);
                 },
                 Lines{"info: B00", kInit, "error: B02", "scene: Game (built-in)"} +
                     modules({"FrameworkConfig", "Main", "GamePlay"})},
        Scenario{"switchOffStillOpensScenes",
                 [](FixturePackage& p) {
                   p.set_resource("HotUpate", "0");
                   // With the code bundle gone, an attempt to open it would log error 11; the
                   // clean expected output proves that the switch keeps the start away from it.
                   stdfs::remove(p.streaming() / "code.bundle");
                 },
                 kSwitchOff}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Code under the write root runs only with the publisher's signature. Without one the start
// logs 12, loads nothing (not even from the read root), and goes on to the scenes; the copy
// itself is set aside with its signature, never deleted.
auto write_root_code(std::function<void(FixturePackage&, const stdfs::path&)> change) {
  // Begins with a correctly signed bundle and then applies one change, so a refusal can only come
  // from that change. The list names Main alone, which tells this copy from the shipped one.
  return [change](FixturePackage& p) {
    const stdfs::path code = p.data_dir() / "code.bundle";
    p.write_code_bundle(code, "Main.dll\n");
    p.sign(code);
    change(p, code);
  };
}
// For a refused code bundle: gone from its place, kept as a regular file in the first slot, with
// the reason beside it. The kind is "refused" here, while a scene bundle that does not open is
// "broken".
void expect_set_aside(const FixturePackage& p) {
  EXPECT_FALSE(stdfs::exists(p.data_dir() / "code.bundle"));
  const stdfs::path slot = p.data_dir() / "hot-update" / "set-aside" / "code.bundle" / "1";
  EXPECT_TRUE(stdfs::is_regular_file(slot / "code.bundle"));
  EXPECT_THAT(read_file(slot / "reason.txt"), HasSubstr("kind: refused"));
}
const Lines kNotVerified = {"info: B00", "error: 12", "scene: Game"};

// The first scenario is the control: with nothing changed the write root's Main runs. The refused
// ones cover a missing signature, changed bytes, another key and no key to check against.
INSTANTIATE_TEST_SUITE_P(
    SignedHotUpdates, BootStart,
    ::testing::Values(
        Scenario{"signed", write_root_code([](auto&, auto&) {}),
                 Lines{"info: B00", "scene: Game"} + modules({"Main"})},
        Scenario{"unsigned", write_root_code([](auto&, auto& code) {
                   // Only the signature goes; the bundle itself stays intact and would open.
                   stdfs::remove(code.string() + ".minisig");
                 }),
                 kNotVerified, expect_set_aside},
        Scenario{"flippedByte", write_root_code([](auto&, auto& code) {
                   std::string bytes = read_file(code);
                   // XOR with 0x20 flips one bit, so the byte is sure to change whatever it was:
                   // 0x41 becomes 0x61, for example. The signature still belongs to the old bytes.
                   bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x20);
                   write_file(code, bytes);
                 }),
                 kNotVerified, expect_set_aside},
        Scenario{"otherPublisher",
                 write_root_code([](auto&, auto& code) { TestPublisher().sign(code); }),
                 kNotVerified, expect_set_aside},
        Scenario{"noKeyResource",
                 write_root_code([](auto& p, auto&) { p.remove_resource("CodeSigningKey"); }),
                 kNotVerified, expect_set_aside},
        Scenario{"keyResourceWithBlankLines", write_root_code([](auto& p, auto&) {
                   // Line ends before and after the key text must not spoil it; the signed bundle
                   // still runs.
                   p.set_resource("CodeSigningKey",
                                  "\n" + p.publisher().public_key_text() + "\r\n");
                 }),
                 Lines{"info: B00", "scene: Game"} + modules({"Main"})},
        // The read root ships inside the app package and is trusted as it stands.
        Scenario{"readRootNeedsNoSignatureNorKey",
                 [](FixturePackage& p) { p.remove_resource("CodeSigningKey"); }, kNormal}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Covers the component's own guards and fields: the editor, a second component, and fields that
// are absent or unknown.
INSTANTIATE_TEST_SUITE_P(
    BootComponent, BootStart,
    ::testing::Values(
        // Inside the editor only the guard and the switch run: nothing is reset or loaded.
        Scenario{"editor",
                 [](FixturePackage& p) {
                   builtin_game_scene(p);
                   // This package has no stored version, so a start outside the editor would reset
                   // and delete some of these files. All of them being left shows that the editor
                   // start did not.
                   seed_reset_targets(p.data_dir());
                 },
                 {"scene: Game (built-in)"},
                 [](const FixturePackage& p) {
                   EXPECT_EQ(tree(p.data_dir()), seeded_all());
                   // No version is stored either, so the first start outside the editor still has
                   // its reset to do.
                   EXPECT_EQ(p.stored_setting("originVersion"), std::nullopt);
                 },
                 {"--editor"}},
        Scenario{"twoBootComponents",
                 [](FixturePackage& p) {
                   // The second component names another scene, so if it booted as well, its switch
                   // would show up. The expected B01 comes before "scene: Game" because both start
                   // steps run before the switched-to scene starts.
                   p.set_boot_scene({BootFields{}, BootFields{.sceneName = "Other"}});
                 },
                 Lines{"info: B00", kInit, "error: B01", "scene: Game"} +
                     modules({"FrameworkConfig", "Main", "GamePlay"})},
        Scenario{"absentSceneFields", boot_fields([](BootFields& f) {
                   // Both fields are left out, not set to "". The start logs B02 for the bundle
                   // and then asks for a scene with an empty name, which is not found.
                   f.sceneName.reset();
                   f.sceneBundle.reset();
                 }),
                 Lines{"info: B00", kInit, "error: B02", scene_not_found("")} +
                     modules({"FrameworkConfig", "Main", "GamePlay"})},
        // A write root that cannot be made (a file is in the way of its sub-folder) is an
        // error line; the start runs from the read root, and the reset waits for a start
        // whose write root can be made.
        Scenario{"writeRootBlocked",
                 [](FixturePackage& p) {
                   p.set_resource("WritePath", "game");
                   // A plain file with the sub-folder's name keeps the folder from being made.
                   write_file(p.data_dir() / "game", "a file in the way");
                   // An old state with both keys that a reset deletes, so that a reset done in
                   // spite of the blocked write root would be seen.
                   p.store_settings({{"appVersion", "0.9"}, {"resVersion", "7"}});
                 },
                 Lines{AllOf(StartsWith("error: boot: the write root cannot be made: "),
                             HasSubstr("game"), HasSubstr("read root only"))} +
                     kNormal,
                 [](const FixturePackage& p) {
                   // Storing the version here would make the next start believe that the reset was
                   // done; it has to stay unset until a reset has really run.
                   EXPECT_EQ(p.stored_setting("originVersion"), std::nullopt);
                   EXPECT_EQ(p.stored_setting("appVersion"), "0.9");
                   EXPECT_EQ(p.stored_setting("resVersion"), "7");
                   // The file in the way is left as it was, and nothing else was written to the
                   // data directory.
                   EXPECT_EQ(tree(p.data_dir()), std::vector<std::string>{"game"});
                 }},
        Scenario{"absentCodeBundleField",
                 boot_fields([](BootFields& f) { f.dllBundle.reset(); }),
                 {"info: B00", "error: 11", "scene: Game"}},
        // A misspelt field is not the component's: the boot component is not made at all,
        // rather than booting as if the code bundle's field were absent.
        Scenario{"misspeltField",
                 [](FixturePackage& p) {
                   // Written as raw JSON because the scene needs a field name that BootFields does
                   // not have. The wrong spelling is what the case tests, so it must stay. As the
                   // component is never made, not even B00 is expected.
                   p.set_builtin_scene("Boot", R"({"objects": [{"name": "Boot", "components": [
                       {"type": "BootAotMono", "fields": {"dllName": "files",
                        "dllBundel": "code.bundle", "sceneName": "Game"}}]}]})");
                 },
                 {"error: engine: scene 'Boot', object 'Boot': cannot create component "
                  "'BootAotMono': component type 'BootAotMono' has no field 'dllBundel'"}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The write root: the data directory or the sub-folder "WritePath" names. Reset targets sit
// in the data directory, so what the reset deletes shows which root was used.
auto write_path(std::string text) {
  return [text](FixturePackage& p) {
    p.set_resource("WritePath", text);
    seed_reset_targets(p.data_dir());
  };
}

// The two lists are merged and sorted again because the comparison with tree() goes by position.
// The first list is taken by value, so the caller's own list is not changed.
std::vector<std::string> with(std::vector<std::string> names,
                              const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  return names;
}

// The length limit lies between 19 and 20 units: the 19 letters a to s name a sub-folder, while
// with a to t the data directory itself is used, as with an empty text. A line end is not trimmed
// but becomes part of the folder's name.
INSTANTIATE_TEST_SUITE_P(
    WritePath, BootStart,
    ::testing::Values(
        Scenario{"units19", write_path("abcdefghijklmnopqrs"), kNormal,
                 [](const FixturePackage& p) {
                   // All seeded files are still there, next to the new folder: the reset worked
                   // inside the sub-folder and left the data directory alone.
                   EXPECT_EQ(tree(p.data_dir()), with(seeded_all(), {"abcdefghijklmnopqrs"}));
                 }},
        Scenario{"units20", write_path("abcdefghijklmnopqrst"), kNormal,
                 [](const FixturePackage& p) { EXPECT_EQ(tree(p.data_dir()), kSeededSurvivors); }},
        Scenario{"empty", write_path(""), kNormal,
                 [](const FixturePackage& p) { EXPECT_EQ(tree(p.data_dir()), kSeededSurvivors); }},
        Scenario{"lineEnd", write_path("saves\n"), kNormal,
                 [](const FixturePackage& p) {
                   // The folder was made with the line end in its name.
                   EXPECT_EQ(tree(p.data_dir()), with(seeded_all(), {"saves\n"}));
                 }},
        // Bundles are looked up under the sub-folder first.
        Scenario{"bundlesUnderTheSubFolder",
                 [](FixturePackage& p) {
                   // Both places get a signed bundle, so the signature cannot decide between them.
                   // Main from the sub-folder is expected; GamePlay, with its initializer line,
                   // would mean that the data directory was searched first.
                   p.set_resource("WritePath", "game");
                   p.write_code_bundle(p.data_dir() / "game" / "code.bundle", "Main.dll\n");
                   p.sign(p.data_dir() / "game" / "code.bundle");
                   p.write_code_bundle(p.data_dir() / "code.bundle", "GamePlay.dll\n");
                   p.sign(p.data_dir() / "code.bundle");
                 },
                 Lines{"info: B00", "scene: Game"} + modules({"Main"})}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---------------------------------------------------------------------------------------
// The version check, across runs.

TEST(BootVersion, FirstStartResetsStoresTheVersionLoadsAndSwitches) {
  FixturePackage package;
  // Files are seeded but no originVersion is stored, and a version never stored counts as a
  // changed one.
  seed_reset_targets(package.data_dir());
  package.store_settings({{"appVersion", "0.9"}, {"resVersion", "7"}, {"user", "kept"}});

  expect_run(package, kNormal);
  EXPECT_EQ(tree(package.data_dir()), kSeededSurvivors);
  // The default package's version, stored so that the next start finds it equal.
  EXPECT_EQ(package.stored_setting("originVersion"), "1.0.0");
  EXPECT_EQ(package.stored_setting("appVersion"), std::nullopt);
  EXPECT_EQ(package.stored_setting("resVersion"), std::nullopt);
  // The reset deletes its own two keys and leaves other settings as they are.
  EXPECT_EQ(package.stored_setting("user"), "kept");
}

// A reset with no targets must pass without an error line. The empty tree also shows that a start
// from shipped code leaves no files in the data directory.
TEST(BootVersion, FirstStartWithNothingToDelete) {
  FixturePackage package;
  expect_run(package, kNormal);
  EXPECT_EQ(tree(package.data_dir()), std::vector<std::string>{});
  EXPECT_EQ(package.stored_setting("originVersion"), "1.0.0");
}

TEST(BootVersion, UnchangedSecondStartTouchesNothing) {
  FixturePackage package;
  // The first run is only there to store the version; the second one is under test.
  expect_run(package, kNormal);

  // Seeded between the runs, because the first start's reset would have deleted these files.
  seed_reset_targets(package.data_dir());
  package.store_settings({{"appVersion", "2"}, {"resVersion", "3"}});
  expect_run(package, kNormal);
  // Files and both version keys must survive, which shows that an equal version skips the whole
  // reset and not just a part of it.
  EXPECT_EQ(tree(package.data_dir()), seeded_all());
  EXPECT_EQ(package.stored_setting("originVersion"), "1.0.0");
  EXPECT_EQ(package.stored_setting("appVersion"), "2");
  EXPECT_EQ(package.stored_setting("resVersion"), "3");
}

TEST(BootVersion, MissingAppVersionIsStoredEmptyThenLeftAlone) {
  FixturePackage package;
  package.remove_resource("AppVersion");
  expect_run(package, kNormal);
  // Stored as an empty text, which is not the same as no setting: it gives the next start
  // something to compare with.
  EXPECT_EQ(package.stored_setting("originVersion"), "");

  seed_reset_targets(package.data_dir());
  expect_run(package, kNormal);
  // The resource is still missing, reads as empty and equals the stored text, so the second start
  // deletes nothing.
  EXPECT_EQ(tree(package.data_dir()), seeded_all());
}

// One pair of stored and current version, with what the start must make of it.
struct VersionCase {
  const char* label;
  // Set as "originVersion" before the run.
  std::string stored;
  std::optional<std::string> current;  // the "AppVersion" resource's bytes; none: missing
  // The current text as it was read: a byte-order mark is dropped, but blanks and line ends stay.
  std::string stored_after;            // "originVersion" after the start
  // Whether files and keys are deleted; both have to agree with it.
  bool reset;
  // The "HotUpate" text; "0" shows that the version check does not depend on the switch.
  std::string hot_update = "1";
};
// Gives a failing case its label in GoogleTest's output instead of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.label;
}

class VersionChange : public ::testing::TestWithParam<VersionCase> {};

// Checks both directions: a reset deletes the files and both keys, and without one all of them
// stay. Each case seeds everything first, so either outcome is visible.
TEST_P(VersionChange, ResetsExactlyWhenTheTextsDiffer) {
  const VersionCase& c = GetParam();
  FixturePackage package;
  package.store_settings({{"originVersion", c.stored}, {"appVersion", "a"}, {"resVersion", "r"}});
  if (c.current) {
    package.set_resource("AppVersion", *c.current);
  } else {
    package.remove_resource("AppVersion");
  }
  package.set_resource("HotUpate", c.hot_update);
  seed_reset_targets(package.data_dir());

  // The version never changes the output; only the switch does, since a reset is silent.
  expect_run(package, c.hot_update == "0" ? kSwitchOff : kNormal);
  EXPECT_EQ(tree(package.data_dir()), c.reset ? kSeededSurvivors : seeded_all());
  EXPECT_EQ(package.stored_setting("originVersion"), c.stored_after);
  // The key was stored before the run, so it is missing afterwards only if the reset deleted it.
  EXPECT_EQ(package.stored_setting("appVersion").has_value(), !c.reset);
  EXPECT_EQ(package.stored_setting("resVersion").has_value(), !c.reset);
}

// The texts are compared for equality, not for order: going from 2.0 down to 1.9 resets just like
// an upgrade, and so does a change of case or one trailing blank. With nowMissing, "1.2.0" meets a
// missing resource read as "", so it resets and stores "". With missingAndEmpty both sides are
// empty and nothing happens. The literal with the mark is split because the 1 after \xBF would be
// read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    BootVersion, VersionChange,
    ::testing::Values(VersionCase{"same", "1.2.0", "1.2.0", "1.2.0", false},
                      VersionCase{"sameAfterMark", "1.2.0",
                                  "\xEF\xBB\xBF"
                                  "1.2.0",
                                  "1.2.0", false},
                      VersionCase{"trailingBlank", "1.2.0", "1.2.0 ", "1.2.0 ", true},
                      VersionCase{"lineEnd", "1.2.0", "1.2.0\n", "1.2.0\n", true},
                      VersionCase{"crLineEnd", "1.2.0", "1.2.0\r\n", "1.2.0\r\n", true},
                      VersionCase{"lower", "2.0", "1.9", "1.9", true},
                      VersionCase{"caseDiffers", "1.2.0-RC", "1.2.0-rc", "1.2.0-rc", true},
                      VersionCase{"nowMissing", "1.2.0", std::nullopt, "", true},
                      VersionCase{"missingAndEmpty", "", std::nullopt, "", false},
                      // The check comes before the switch is read.
                      VersionCase{"switchOff", "1.0", "2.0", "2.0", true, "0"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace tarn::boot::testing
