// Checks that run ahead of the loads, through the real tarn-player: the modules of a code
// bundle without verdicts are read and checked ahead on a few threads while the run time loads
// the earlier ones, and nothing of it shows. Each manifest below fails at one line in one way,
// with the lines after it good or broken in other ways; the exit code, standard output and
// standard error (every --explain line) are exactly what the boot gave when it read, checked
// and loaded one module after the other, written down here from such a player's runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "bundle_patch.h"
#include "fixture_package.h"
#include "player_run.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using tools::BundleEntry;
using tools::Compression;

// The whole of a run as a text, the package's and the home's folders written as <package> and
// <home>, so that one run compares with another made elsewhere.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // `from` must not be empty: an empty string is found at every position, and with a non-empty
  // `to` the loop would never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. With "a" changed to "aa" in the text "a", `at` becomes 2, the next find
    // returns npos and the loop ends.
    at += to.size();
  }
  return text;
}

// What --explain notes at the end of a boot that loaded FrameworkConfig alone.
const std::string kOnlyFrameworkConfigLoaded =
    "note: at the end of the boot, 23 of the 24 modules app.json expects never loaded: "
    "tarn.res.runtime, tarn.res.ext, tarn.sdk.runtime, tarn.ui.runtime, tarn.audio.runtime, "
    "tarn.crash_report.runtime, tarn.hotfix.runtime, tarn.i18n.runtime, tarn.network.runtime, "
    "tarn.pool.runtime, tarn.debug.runtime, tarn.time.runtime, Main, BattleMain, GamePlay, "
    "__Scripts, DefaultScripts, Motile, Motile.Modules, Osteon.Runtime, Osteon.Skinning, "
    "Fleck.UiParticles, Sheen.PostFx\n";

// What two boots are compared by: the exit code and both streams, taken after folder names that
// differ between runs have been replaced.
struct Outcome {
  int exit_code = 0;
  std::string out;
  std::string err;
};
// Both streams are compared as whole texts, so one line too many, one missing or two in another
// order is enough to fail a case.
bool operator==(const Outcome& a, const Outcome& b) {
  return a.exit_code == b.exit_code && a.out == b.out && a.err == b.err;
}
// GoogleTest finds this overload by the argument's type and prints a mismatch through it. The text
// has the shape of a braced initializer with raw strings, the same shape the expected outcomes
// below are written in.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.exit_code << ", R\"(" << o.out << ")\",\n R\"(" << o.err << ")\"}";
}

// Boots the package with --explain and brings the result into the form of the expected texts. Each
// line of standard output gets its newline here, so an expected output that is not empty has to
// end in one; standard error is taken over as a single text.
Outcome run(const FixturePackage& package) {
  const PlayerRun r = run_player(package, {"--explain"});
  Outcome o;
  o.exit_code = r.exit_code;
  for (const std::string& line : r.out) o.out += line + "\n";
  o.err = r.err;
  // Expected texts hold the placeholder where the player prints a folder, as in `bundle
  // <package>/streaming/code.bundle` of the overCap case.
  for (std::string* text : {&o.out, &o.err}) {
    *text = replace_all(*text, package.package().string(), "<package>");
    *text = replace_all(*text, package.home().string(), "<home>");
  }
  // The update's digest is the bundle's, which is made afresh by each test.
  static const std::regex digest(R"(\(digest [0-9a-f]{16}\.\.\.\))");
  // Only sixteen lower-case hex digits followed by three dots, all in parentheses after the word
  // digest, are replaced. A digest printed in another form stays in the text and fails the
  // comparison. Standard output is not searched for digests.
  o.err = std::regex_replace(o.err, digest, "(digest <digest>...)");
  return o;
}

// Every module the cases use, good and broken, under the manifest "files":
//   Bad.dll      bytes that are no image at all
//   Empty.dll    no bytes
//   Crc.dll      BattleMain's image under a CRC-32 that does not match it
//   OverCap.dll  BattleMain's image under a declared size far over the cap
//   Again.dll    BattleMain's image again
//   (Nope.dll is in no entry)
std::vector<BundleEntry> entries(const std::string& manifest) {
  std::vector<BundleEntry> all = {entry("files", manifest)};
  // The last three are refused at different stages: LpstructByRef when its image is checked,
  // ReferenceOnly when the run time is asked to load it, and ThrowingInit when its initializer
  // runs, at which point it already counts as loaded.
  for (auto& e : module_entries({"FrameworkConfig", "Main", "BattleMain", "GamePlay",
                                 "LpstructByRef", "ReferenceOnly", "ThrowingInit"})) {
    all.push_back(std::move(e));
  }
  // The text is 34 bytes long, and the expected messages quote that length as `its block ends at
  // 0x22`. A text of another length needs those messages changed too.
  all.push_back(entry("Bad.dll", "this is no module image, only text"));
  all.push_back(entry("Empty.dll", ""));
  // Crc.dll and OverCap.dll are still intact here; the tests damage them by name once the bundle
  // is on disk. Again.dll stays intact: what makes it fail is that BattleMain.dll holds the same
  // assembly and was loaded earlier.
  all.push_back(entry("Crc.dll", fixture_module("BattleMain")));
  all.push_back(entry("OverCap.dll", fixture_module("BattleMain")));
  all.push_back(entry("Again.dll", fixture_module("BattleMain")));
  return all;
}

// Puts the bundle where the app package keeps its code, as opposed to the signed update that the
// write root tests place in the home.
void write_code(const FixturePackage& p, const std::string& manifest, Compression compression) {
  const stdfs::path file = p.streaming() / "code.bundle";
  FixturePackage::write_bundle(file, entries(manifest), compression);
  // The damage works on a finished archive, so the bundle has to be written first. It is done for
  // every manifest, even one that names neither entry: entries not listed must not matter.
  damage_entry(file, "Crc.dll", EntryDamage::crc_mismatch);
  // The declared size becomes 4294967040, the number that the overCap case expects in its messages
  // next to the cap of 268435456 bytes, which is 256 MiB.
  damage_entry(file, "OverCap.dll", EntryDamage::huge_declared_size);
}

// Whether a case's outcome must hold whatever lines follow its manifest's (the failing line
// decides, not what comes after it), or for its manifest alone.
enum Followers : bool { kAsWritten = false, kWhateverFollows = true };

// One row of the table below: a manifest and the outcome it must give, both with deflated and with
// stored entries.
struct Case {
  // Becomes the last part of the test's name, so it has to be unique within the table and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* label;
  // Has to end in a newline, because the following lines are appended to it directly. Without one,
  // the last name and the next would run together into a single line.
  std::string manifest;
  Outcome expected;
  // A row that leaves this out is run with its manifest alone. That is needed where more lines
  // would change the result, as in allGood, where added lines would be loaded or refused in their
  // turn.
  Followers followers = kAsWritten;
};
// GoogleTest shows a test's parameter through this overload, so a failure names the row and does
// not print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

// What a boot of FrameworkConfig, Main and GamePlay gives, from the app package or a signed update.
const Outcome kAllGood = {
    0, R"(info: B00
GamePlay: module initializer ran
scene: Game
module: FrameworkConfig
module: Main
module: GamePlay
)",
    R"(note: at the end of the boot, 21 of the 24 modules app.json expects never loaded: tarn.res.runtime, tarn.res.ext, tarn.sdk.runtime, tarn.ui.runtime, tarn.audio.runtime, tarn.crash_report.runtime, tarn.hotfix.runtime, tarn.i18n.runtime, tarn.network.runtime, tarn.pool.runtime, tarn.debug.runtime, tarn.time.runtime, BattleMain, __Scripts, DefaultScripts, Motile, Motile.Modules, Osteon.Runtime, Osteon.Skinning, Fleck.UiParticles, Sheen.PostFx
)"};

// The same loaded from a signed update under the write root: a notice names it first.
const Outcome kAllGoodFromTheWriteRoot = {
    kAllGood.exit_code, kAllGood.out,
    "note: hot update: release 0 loaded from home/files/code.bundle (digest <digest>...); it is "
    "on trial until the first game scene starts\n" +
        kAllGood.err};

// Holds no state of its own: the test body makes a new package for every boot.
class CheckAhead : public ::testing::TestWithParam<Case> {};

// Followers of the failing line: good ones, and ones broken in every other way.
const std::string kGood = "Main.dll\nGamePlay.dll\n";
// GamePlay.dll at the end is a good module behind all the broken ones. No expected output of a row
// with these followers has a `module: GamePlay` line, so loading it past the failing line would
// show, and so would any message about the broken lines before it.
const std::string kBroken =
    "Bad.dll\nNope.dll\nCrc.dll\nEmpty.dll\nLpstructByRef.dll\nReferenceOnly.dll\n"
    "ThrowingInit.dll\nOverCap.dll\nGamePlay.dll\n";

// A row marked kWhateverFollows is booted four times, with two sets of followers in two
// compressions, and other rows twice. One expected outcome serves all of a row's boots, so neither
// the compression nor the lines behind the failing one may leave a trace in the output.
TEST_P(CheckAhead, GivesWhatTheLoadsOneAfterTheOtherGave) {
  const Case& c = GetParam();
  // The marked rows are not run with their bare manifest: the list holds the good and the broken
  // followers, but no empty string.
  const std::vector<std::string> followers = c.followers == kWhateverFollows
                                                 ? std::vector<std::string>{kGood, kBroken}
                                                 : std::vector<std::string>{""};
  for (const std::string& after : followers) {
    for (const Compression compression : {Compression::deflate, Compression::store}) {
      // Each boot gets a package and home of its own, so files left behind by one boot cannot
      // change the next.
      FixturePackage package;
      write_code(package, c.manifest + after, compression);
      // EXPECT lets the remaining combinations run after a mismatch, and the appended words tell
      // which of them differed.
      EXPECT_EQ(run(package), c.expected)
          << (compression == Compression::store ? "stored" : "deflated")
          << (after == kGood     ? ", good lines after"
              : after == kBroken ? ", broken lines after"
                                 : "");
    }
  }
}

// Failures come in two kinds. Those with a number (31 no such entry, 32 empty, 33 unreadable)
// still print `scene: Game`; those where the run time refuses a module are a fault in
// BootAotMono.Start and print no scene. Both exit with 1 and list the modules loaded so far. The
// closing note counts against the 24 expected modules: with FrameworkConfig alone 23 are left, and
// still 23 when ThrowingInit is loaded too, since it is not one of them and gets a note of its
// own.
INSTANTIATE_TEST_SUITE_P(
    LineTwoFails, CheckAhead,
    ::testing::Values(
        Case{"allGood", "FrameworkConfig.dll\n" + kGood, kAllGood},
        Case{"missingEntry",
             "FrameworkConfig.dll\nNope.dll\n",
             {1, R"(info: B00
error: 31
scene: Game
module: FrameworkConfig
)",
              R"(31: manifest line 2 `Nope.dll` names no entry in streaming/code.bundle
)" + kOnlyFrameworkConfigLoaded},
             kWhateverFollows},
        Case{
            "badCrc",
            "FrameworkConfig.dll\nCrc.dll\n",
            {1, R"(info: B00
error: 33
scene: Game
module: FrameworkConfig
)",
             R"(33: manifest line 2 entry `Crc.dll` of streaming/code.bundle cannot be read: its data is damaged (bad compressed data, wrong size or CRC mismatch)
)" + kOnlyFrameworkConfigLoaded},
            kWhateverFollows},
        Case{
            "overCap",
            "FrameworkConfig.dll\nOverCap.dll\n",
            {1, R"(info: B00
error: engine: bundle <package>/streaming/code.bundle entry 'OverCap.dll' is refused: it declares 4294967040 bytes, more than the 268435456 allowed
error: 33
scene: Game
module: FrameworkConfig
)",
             R"(engine: the entry is larger than anything of its kind may be (a module 256 MiB, a manifest 1 MiB, a scene 16 MiB, any entry 1 GiB), so it is not read at all; the line after this one is what its reader made of it
33: manifest line 2 entry `OverCap.dll` of streaming/code.bundle cannot be read: declares 4294967040 bytes, more than the 268435456 allowed
)" + kOnlyFrameworkConfigLoaded},
            kWhateverFollows},
        Case{"empty",
             "FrameworkConfig.dll\nEmpty.dll\n",
             {1, R"(info: B00
error: 32
scene: Game
module: FrameworkConfig
)",
              R"(32: manifest line 2 entry `Empty.dll` of streaming/code.bundle is empty (0 bytes)
)" + kOnlyFrameworkConfigLoaded},
             kWhateverFollows},
        Case{
            "notAnImage",
            "FrameworkConfig.dll\nBad.dll\n",
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': image does not parse: DOS header needs 0x40 bytes at offset 0x0 but its block ends at 0x22 (at offset 0x0)
module: FrameworkConfig
)",
             R"(the run time refused module `Bad` from entry `Bad.dll` of streaming/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here: the entry's bytes are no valid CLI image (rebuild it with mcs; tarn-bundle pack-code refuses such an image)
)" + kOnlyFrameworkConfigLoaded},
            kWhateverFollows},
        Case{
            "refusedByTheCheck",
            "FrameworkConfig.dll\nLpstructByRef.dll\n",
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': image does not parse: FieldMarshal row 1 column NativeType: the descriptor at offset 0x459 marshals Param row 1, passed by reference, as lpstruct (at offset 0x459)
module: FrameworkConfig
)",
             R"(the run time refused module `LpstructByRef` from entry `LpstructByRef.dll` of streaming/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here: the entry's bytes are no valid CLI image (rebuild it with mcs; tarn-bundle pack-code refuses such an image)
)" + kOnlyFrameworkConfigLoaded},
            kWhateverFollows},
        Case{
            "refusedByTheRunTime",
            "FrameworkConfig.dll\nReferenceOnly.dll\n",
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': module ReferenceOnly: the run time refuses to load it: File does not contain a valid CIL image
module: FrameworkConfig
)",
             R"(the run time refused module `ReferenceOnly` from entry `ReferenceOnly.dll` of streaming/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here
)" + kOnlyFrameworkConfigLoaded},
            kWhateverFollows},
        Case{
            "sameNameTwice",
            "FrameworkConfig.dll\nFrameworkConfig.dll\n",
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': reloading placeholder assembly is not supported!
module: FrameworkConfig
)",
             R"(the run time refused module `FrameworkConfig` from entry `FrameworkConfig.dll` of streaming/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here: a module of that assembly name was loaded before (the manifest lists it twice, or two entries hold one assembly)
)" + kOnlyFrameworkConfigLoaded},
            kWhateverFollows},
        Case{
            "initializerThrows",
            "FrameworkConfig.dll\nThrowingInit.dll\n",
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': the module initializer of ThrowingInit threw System.InvalidOperationException: initializer failed on purpose ---> System.ArgumentException: inner reason
module: FrameworkConfig
module: ThrowingInit
)",
             R"(the run time refused module `ThrowingInit` from entry `ThrowingInit.dll` of streaming/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here: the module's initializer threw; the module stays loaded
)" + kOnlyFrameworkConfigLoaded +
                 R"(note: at the end of the boot, loaded modules that app.json does not expect: ThrowingInit
)"},
            kWhateverFollows},
        // One module under two entry names: the second load is refused.
        Case{
            "sameModuleInTwoEntries",
            "BattleMain.dll\nMain.dll\nAgain.dll\nGamePlay.dll\n",
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': reloading placeholder assembly is not supported!
module: BattleMain
module: Main
)",
             R"(the run time refused module `Again` from entry `Again.dll` of streaming/code.bundle (manifest line 3); the modules before it stay loaded, and the boot step ended here: a module of that assembly name was loaded before (the manifest lists it twice, or two entries hold one assembly)
note: at the end of the boot, 22 of the 24 modules app.json expects never loaded: FrameworkConfig, tarn.res.runtime, tarn.res.ext, tarn.sdk.runtime, tarn.ui.runtime, tarn.audio.runtime, tarn.crash_report.runtime, tarn.hotfix.runtime, tarn.i18n.runtime, tarn.network.runtime, tarn.pool.runtime, tarn.debug.runtime, tarn.time.runtime, GamePlay, __Scripts, DefaultScripts, Motile, Motile.Modules, Osteon.Runtime, Osteon.Skinning, Fleck.UiParticles, Sheen.PostFx
)"}},
        // Failures at the first line, before anything was loaded.
        Case{
            "firstLineNotAnImage",
            "Bad.dll\n",
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': image does not parse: DOS header needs 0x40 bytes at offset 0x0 but its block ends at 0x22 (at offset 0x0)
)",
             R"(the run time refused module `Bad` from entry `Bad.dll` of streaming/code.bundle (manifest line 1); the modules before it stay loaded, and the boot step ended here: the entry's bytes are no valid CLI image (rebuild it with mcs; tarn-bundle pack-code refuses such an image)
note: at the end of the boot, 24 of the 24 modules app.json expects never loaded: FrameworkConfig, tarn.res.runtime, tarn.res.ext, tarn.sdk.runtime, tarn.ui.runtime, tarn.audio.runtime, tarn.crash_report.runtime, tarn.hotfix.runtime, tarn.i18n.runtime, tarn.network.runtime, tarn.pool.runtime, tarn.debug.runtime, tarn.time.runtime, Main, BattleMain, GamePlay, __Scripts, DefaultScripts, Motile, Motile.Modules, Osteon.Runtime, Osteon.Skinning, Fleck.UiParticles, Sheen.PostFx
)"},
            kWhateverFollows},
        Case{"firstLineMissing",
             "Nope.dll\n",
             {1, R"(info: B00
error: 31
scene: Game
)",
              R"(31: manifest line 1 `Nope.dll` names no entry in streaming/code.bundle
note: at the end of the boot, 24 of the 24 modules app.json expects never loaded: FrameworkConfig, tarn.res.runtime, tarn.res.ext, tarn.sdk.runtime, tarn.ui.runtime, tarn.audio.runtime, tarn.crash_report.runtime, tarn.hotfix.runtime, tarn.i18n.runtime, tarn.network.runtime, tarn.pool.runtime, tarn.debug.runtime, tarn.time.runtime, Main, BattleMain, GamePlay, __Scripts, DefaultScripts, Motile, Motile.Modules, Osteon.Runtime, Osteon.Skinning, Fleck.UiParticles, Sheen.PostFx
)"},
             kWhateverFollows}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The same from a signed update under the write root: the bundle is read once into memory and
// loaded from there, on trial. The files left in the home (trial record, set-aside copies) are
// also what they were.
struct WriteRootCase {
  // The same naming rules hold as for the first table, since this too is used as the end of the
  // test's name.
  const char* label;
  // Followers are written into the manifest by the row itself; there is no flag here that adds
  // them.
  std::string manifest;
  // Messages name the bundle home/files/code.bundle here, not streaming/code.bundle, which shows
  // that the update was the one booted. Only the allGood row expects the hot update notice; the
  // failing rows expect none.
  Outcome expected;
  // The listing of the home after the boot, one path on each line, compared as a whole. In this
  // table the failing rows keep files/hot-update/trial and the allGood row does not, while
  // last-code is there in every row.
  std::string files;
};
void PrintTo(const WriteRootCase& c, std::ostream* os) {
  *os << c.label;
}

// A class of its own is needed because a parameterized suite takes a single parameter type, and
// these rows carry the expected files as well.
class CheckAheadWriteRoot : public ::testing::TestWithParam<WriteRootCase> {};

// Boots each row once, with stored entries only, and then looks at two things: what the player
// printed and what it left in the home.
TEST_P(CheckAheadWriteRoot, GivesWhatTheLoadsOneAfterTheOtherGave) {
  const WriteRootCase& c = GetParam();
  FixturePackage package;
  const stdfs::path file = package.data_dir() / "code.bundle";
  FixturePackage::write_bundle(file, entries(c.manifest), Compression::store);
  // Both entries are damaged before the bundle is signed. A signature made earlier would no longer
  // match the file's bytes, and the boot would then not be about the entries.
  damage_entry(file, "Crc.dll", EntryDamage::crc_mismatch);
  damage_entry(file, "OverCap.dll", EntryDamage::huge_declared_size);
  package.sign(file);
  // A mismatch here does not stop the test, so the files are compared as well and one run reports
  // both differences.
  EXPECT_EQ(run(package), c.expected);
  std::string files;
  // The listing has to be taken after the boot, for it includes files that the test did not put
  // there, such as player.lock and settings.sqlite3.
  for (const std::string& name : tree(package.home())) files += name + "\n";
  EXPECT_EQ(files, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    SignedUpdate, CheckAheadWriteRoot,
    ::testing::Values(
        WriteRootCase{"allGood", "FrameworkConfig.dll\n" + kGood, kAllGoodFromTheWriteRoot,
                      "files\nfiles/code.bundle\nfiles/code.bundle.minisig\nfiles/"
                      "hot-update\nfiles/hot-update/last-code\nplayer.lock\nsettings.sqlite3\n"},
        WriteRootCase{"missingEntryThenBroken",
                      "FrameworkConfig.dll\nNope.dll\n" + kBroken,
                      {1, R"(info: B00
error: 31
scene: Game
module: FrameworkConfig
)",
                       R"(31: manifest line 2 `Nope.dll` names no entry in home/files/code.bundle
)" + kOnlyFrameworkConfigLoaded},
                      "files\nfiles/code.bundle\nfiles/code.bundle.minisig\nfiles/"
                      "hot-update\nfiles/hot-update/last-code\nfiles/hot-update/"
                      "trial\nplayer.lock\nsettings.sqlite3\n"},
        WriteRootCase{
            "notAnImageThenBroken",
            "FrameworkConfig.dll\nBad.dll\n" + kBroken,
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': image does not parse: DOS header needs 0x40 bytes at offset 0x0 but its block ends at 0x22 (at offset 0x0)
module: FrameworkConfig
)",
             R"(the run time refused module `Bad` from entry `Bad.dll` of home/files/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here: the entry's bytes are no valid CLI image (rebuild it with mcs; tarn-bundle pack-code refuses such an image)
)" + kOnlyFrameworkConfigLoaded},
            "files\nfiles/code.bundle\nfiles/code.bundle.minisig\nfiles/hot-update\nfiles/"
            "hot-update/last-code\nfiles/hot-update/trial\nplayer.lock\nsettings.sqlite3\n"},
        WriteRootCase{
            "refusedByTheRunTimeThenBroken",
            "FrameworkConfig.dll\nReferenceOnly.dll\n" + kBroken,
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': module ReferenceOnly: the run time refuses to load it: File does not contain a valid CIL image
module: FrameworkConfig
)",
             R"(the run time refused module `ReferenceOnly` from entry `ReferenceOnly.dll` of home/files/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here
)" + kOnlyFrameworkConfigLoaded},
            "files\nfiles/code.bundle\nfiles/code.bundle.minisig\nfiles/hot-update\nfiles/"
            "hot-update/last-code\nfiles/hot-update/trial\nplayer.lock\nsettings.sqlite3\n"},
        WriteRootCase{
            "initializerThrowsThenGood",
            "FrameworkConfig.dll\nThrowingInit.dll\n" + kGood,
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': the module initializer of ThrowingInit threw System.InvalidOperationException: initializer failed on purpose ---> System.ArgumentException: inner reason
module: FrameworkConfig
module: ThrowingInit
)",
             R"(the run time refused module `ThrowingInit` from entry `ThrowingInit.dll` of home/files/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here: the module's initializer threw; the module stays loaded
)" + kOnlyFrameworkConfigLoaded +
                 R"(note: at the end of the boot, loaded modules that app.json does not expect: ThrowingInit
)"},
            "files\nfiles/code.bundle\nfiles/code.bundle.minisig\nfiles/hot-update\nfiles/"
            "hot-update/last-code\nfiles/hot-update/trial\nplayer.lock\nsettings.sqlite3\n"},
        WriteRootCase{
            "sameNameTwiceThenBroken",
            "FrameworkConfig.dll\nFrameworkConfig.dll\n" + kBroken,
            {1, R"(info: B00
error: engine: fault in BootAotMono.Start on object 'Boot1': reloading placeholder assembly is not supported!
module: FrameworkConfig
)",
             R"(the run time refused module `FrameworkConfig` from entry `FrameworkConfig.dll` of home/files/code.bundle (manifest line 2); the modules before it stay loaded, and the boot step ended here: a module of that assembly name was loaded before (the manifest lists it twice, or two entries hold one assembly)
)" + kOnlyFrameworkConfigLoaded},
            "files\nfiles/code.bundle\nfiles/code.bundle.minisig\nfiles/hot-update\nfiles/"
            "hot-update/last-code\nfiles/hot-update/trial\nplayer.lock\nsettings.sqlite3\n"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Many small modules and a few large ones: they load in manifest order, each initializer once,
// in that order, whatever order their checks end in.
TEST(CheckAheadOrder, ManySmallAndAFewLargeModulesLoadInManifestOrder) {
  // The order comes out as Small1 to Small3, Big2, Small4 to Small17, Big1, Big3, Small18 to
  // Small30 and GamePlay, 34 modules in all. Manifest, bundle and expected output are all built
  // from this one list.
  std::vector<std::string> names;
  for (int i = 1; i <= 30; ++i) {
    names.push_back("Small" + std::to_string(i));
    // A large module stands in front of many small ones, so the checks of later modules can end
    // before its own. Loading in the order in which checks end would then show in the output.
    if (i == 3) names.push_back("Big2");
    // Two large modules in a row, so that more than one long check can be under way at once.
    if (i == 17) {
      names.push_back("Big1");
      names.push_back("Big3");
    }
  }
  names.push_back("GamePlay");
  std::string manifest;
  for (const std::string& name : names) manifest += name + ".dll\n";
  std::string inits, loaded;
  for (const std::string& name : names) {
    // No initializer line is expected from the Big modules, but they do appear among the `module:`
    // lines. Their place in the load order is therefore seen in that list alone.
    if (!name.starts_with("Big")) inits += name + ": module initializer ran\n";
    loaded += "module: " + name + "\n";
  }
  for (const Compression compression : {Compression::deflate, Compression::store}) {
    // With the broken line added, the failure comes only after all 34 good modules, so every one
    // of them must still be loaded and listed.
    for (const bool broken_last : {false, true}) {
      FixturePackage package;
      std::vector<BundleEntry> all = module_entries(names);
      // Bad.dll is packed into every bundle but listed only in the broken runs. In the others it
      // must go unnoticed.
      all.push_back(entry("files", manifest + (broken_last ? "Bad.dll\n" : "")));
      // Eight bytes, quoted as `ends at 0x8` in the fault text below.
      all.push_back(entry("Bad.dll", "no image"));
      FixturePackage::write_bundle(package.streaming() / "code.bundle", all, compression);
      const Outcome o = run(package);
      // The fault takes the place of the scene line: a boot step that ended in a refused module
      // does not go on to the game scene.
      const std::string scene = broken_last ? "" : "scene: Game\n";
      const std::string fault =
          broken_last ? "error: engine: fault in BootAotMono.Start on object 'Boot1': image does "
                        "not parse: DOS header needs 0x40 bytes at offset 0x0 but its block ends "
                        "at 0x8 (at offset 0x0)\n"
                      : "";
      // Exact equality checks three things together: each initializer ran once, they ran in
      // manifest order, and the list of loaded modules has that order too. Standard error is not
      // compared, only shown when the output differs.
      EXPECT_EQ(o.out, "info: B00\n" + inits + fault + scene + loaded) << o.err;
      EXPECT_EQ(o.exit_code, broken_last ? 1 : 0);
    }
  }
}

// A hostile manifest naming one large module a thousand times: it is read ahead once at most,
// and the boot ends at the second line as it does for a manifest of those two lines alone,
// with no more memory.
TEST(CheckAheadBounds, OneLargeEntryListedAThousandTimesIsNotReadAThousandTimes) {
  // Runs the player under GNU time and returns its peak resident memory in KiB, which is what %M
  // stands for. The outcome goes out through the reference. The command line is spelled out here
  // because time has to be the process that starts the player.
  const auto peak_kib = [](const FixturePackage& package, Outcome& outcome) {
    // The figure goes to a file beside the home, so it neither mixes with the player's standard
    // error nor adds a file to the home.
    const stdfs::path rss = package.home().parent_path() / "peak.txt";
    // These boots end with exit code 1, and without --quiet GNU time would write a line about that
    // in front of the number, which std::stol could not read.
    const test_support::ProcessResult r =
        test_support::run_process({"/usr/bin/time", "--quiet", "-f", "%M", "-o", rss.string(),
                                   TARN_PLAYER_EXE, package.package().string(), "--home",
                                   package.home().string(), "--print-modules", "--explain"});
    // GNU time exits with the code of the command it ran, so this is the player's own exit code.
    outcome.exit_code = r.exit_code;
    outcome.out = replace_all(r.out, package.package().string(), "<package>");
    outcome.err = replace_all(r.err, package.package().string(), "<package>");
    // std::stol stops at the newline behind the number; it throws if the file does not start with
    // one.
    return std::stol(read_file(rss));
  };
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "Huge.dll\n";
  // Everything but the manifest is the same in both boots, including the single large entry, so a
  // difference in memory comes from the number of lines. Entries are stored, not deflated.
  const auto boot = [&](const std::string& manifest, Outcome& outcome) {
    FixturePackage package;
    FixturePackage::write_bundle(
        package.streaming() / "code.bundle",
        {entry("files", manifest), entry("Huge.dll", fixture_module("Huge"))}, Compression::store);
    return peak_kib(package, outcome);
  };
  Outcome two_lines, many_lines;
  // The two-line boot is the baseline: the first line loads the module and the second is refused.
  // The thousand-line boot may use up to 8 * 1024 KiB more, which is 8 MiB: room for variation
  // between runs, but less than half of one more copy of the module.
  const long two_peak = boot("Huge.dll\nHuge.dll\n", two_lines);
  const long many_peak = boot(thousand, many_lines);
  // Equal texts mean that the long manifest also ends at its second line, with no word about the
  // other 998.
  EXPECT_EQ(many_lines, two_lines);
  EXPECT_EQ(many_lines.exit_code, 1);
  // Equality alone would also hold if both boots failed early for some unrelated reason. This text
  // ties the failure to the module being listed a second time.
  EXPECT_NE(many_lines.out.find("is already loaded"), std::string::npos) << many_lines.out;
  // The module is 20 MB: one more copy of it would show.
  EXPECT_LT(many_peak, two_peak + 8 * 1024) << "peak KiB: " << many_peak << " against " << two_peak;
}

}  // namespace
}  // namespace tarn::boot::testing
