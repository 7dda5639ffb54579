// tarn-player --explain on small packages, each fault alone: every error-level line is followed
// by exactly one explanation on standard error, and standard output is the same as without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "bundle_patch.h"
#include "fixture_package.h"
#include "player_run.h"
#include "tarn/image/image.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using test_support::lines_of;
using test_support::write_file;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Line = ::testing::Matcher<const std::string&>;

// The lines with the package's temporary folder replaced by "<dir>", and the time in the name
// of a damaged settings file moved aside by "<time>": the two runs of a case may fall in two
// different seconds.
std::vector<std::string> without_folder(std::vector<std::string> lines,
                                        const FixturePackage& package) {
  // The home a run writes to lies beside the package in this parent folder, so replacing the
  // parent covers both: a set-aside notice then reads `<dir>/home/files/code.bundle` in every run.
  const std::string folder = package.package().parent_path().string();
  // Matches `.damaged-` followed by eight digits, a T, six digits and a Z. Static, so that the
  // pattern is compiled once and not on each call.
  static const std::regex moved_aside_time(R"(\.damaged-[0-9]{8}T[0-9]{6}Z)");
  for (std::string& line : lines) {
    // The search resumes where the replacement was put, which finds a second mention of the folder
    // in the same line. The folder must not be empty: an empty text is found at every position,
    // and the loop would go on inserting `<dir>` without end.
    for (auto at = line.find(folder); at != std::string::npos; at = line.find(folder, at))
      line.replace(at, folder.size(), "<dir>");
    line = std::regex_replace(line, moved_aside_time, ".damaged-<time>");
  }
  return lines;
}

// A cause of one of the boot shell's codes ("11: the code bundle ..."), or the code itself.
bool is_code_cause(const std::string& line) {
  static const std::regex code(R"((B[0-9]{2}|[0-9]{2})(: .*)?)");
  return std::regex_match(line, code);
}

// One fault and what --explain has to say about it. `arrange` is called twice, on two separate
// packages, so it must work from its argument alone and leave both in the same state. `explained`
// is matched in full: one matcher for each line left over, in the order printed, with the notes
// that also appear without --explain among them.
struct ExplainCase {
  const char* label;
  std::function<void(FixturePackage&)> arrange;
  // The lines --explain adds to standard error, in order (notes included).
  std::vector<Line> explained;
};
// GoogleTest finds this overload by the argument's type and uses it to name the parameter in its
// messages; without it, a failure would show the struct as raw bytes.
void PrintTo(const ExplainCase& c, std::ostream* os) {
  *os << c.label;
}

class Explain : public ::testing::TestWithParam<ExplainCase> {};

// Runs the same fault with and without --explain, then takes away from the explained run's
// standard error what the plain run accounts for. What stays must be the case's list, and the
// counts at the end tie that list to the error lines on standard output. A new case therefore has
// to satisfy both the list and the counts.
TEST_P(Explain, FollowsEachErrorLineAndLeavesStandardOutputAlone) {
  const ExplainCase& c = GetParam();
  // Two packages arranged alike, so that each run starts on a fresh home.
  FixturePackage plain_package;
  // One package for both runs would not do: a run can move files in its home, such as a refused
  // code bundle or a damaged settings file, and the second run would then no longer meet the
  // fault.
  FixturePackage explained_package;
  c.arrange(plain_package);
  c.arrange(explained_package);
  const PlayerRun plain = run_player(plain_package);
  const PlayerRun explained = run_player(explained_package, {"--explain"});

  // Compared with the plain run and not with a fixed number, so a case needs to state no exit
  // code; what is held here is that --explain does not change it.
  EXPECT_EQ(explained.exit_code, plain.exit_code);
  // The packages differ only by their folder.
  EXPECT_EQ(without_folder(explained.out, explained_package),
            without_folder(plain.out, plain_package));
  // What standard error held without --explain is all still there: its notes as they are, and
  // each code's cause in short as the start of the code's explanation. Anything else there is
  // not an explanation, and the rest of standard error is the explanations.
  std::vector<std::string> added = without_folder(lines_of(explained.err), explained_package);
  // Counts the lines that point to --explain. They are checked at the end and not looked up in the
  // explained run, where such a line would have no place.
  std::size_t pointers = 0;
  // Each line of the plain run is looked up by prefix, and what happens next depends on the match.
  // A note must be equal and stays in `added`. A longer match is a full explanation and stays. An
  // equal line that is no code's cause is dropped. An equal line that is a code's cause stays,
  // since the short cause is then the whole explanation, as with `code.bundel`. Whatever stays has
  // to be listed in the case.
  for (const std::string& line : without_folder(lines_of(plain.err), plain_package)) {
    // Only the start of the pointer is compared here; its full wording is held by `kPointer` and
    // the brief cases, so a change to the opening words has to be made in both places.
    if (line.starts_with("tarn-player: run with --explain ")) {
      ++pointers;
      continue;
    }
    const auto begins = [&line](const std::string& full) { return full.starts_with(line); };
    // Takes the first line that begins with the plain one. The search starts afresh for each plain
    // line, so the erase further down leaves no stale iterator in use.
    auto it = std::find_if(added.begin(), added.end(), begins);
    // An ASSERT and not an EXPECT, because the lines below read through `it`, which must not be
    // the end iterator.
    ASSERT_NE(it, added.end()) << "lost from standard error: " << line;
    if (line.starts_with("note: ")) {
      // The lookup accepts a longer line, so equality is checked again: a note may not gain text
      // under --explain.
      EXPECT_EQ(*it, line);
    } else if (it->size() > line.size()) {
      // The short cause has to stop exactly where the detail starts. For `missingEntry` the plain
      // line ends at `streaming/code.bundle` and the full one goes on with "; the entry `Main.dll`
      // is near", so the remainder starts with "; ".
      EXPECT_TRUE(it->substr(line.size()).starts_with("; ")) << line;
    } else if (*it == line && !is_code_cause(line)) {
      // Removes one copy for one plain line, so a message printed twice without --explain has to
      // be there twice with it. The `tarn boot: hot update: ... set aside` notice goes this way,
      // which is why no fault case lists it.
      added.erase(it);
    }
  }
  // Checks number, order and content together: an extra line, a missing one or two swapped ones
  // all fail. Standard output is added to the message because it shows which error lines the run
  // really printed.
  EXPECT_THAT(added, ElementsAreArray(c.explained)) << "standard output:\n"
                                                    << ::testing::PrintToString(plain.out);
  // Explanations name files and reasons, never a key (here the public one, which is the only
  // key a package holds).
  const std::string key_text = explained_package.publisher().public_key_text();
  // Skips the first line of the key text and takes the 56 characters after it, the length of a
  // minisign public key in base64 (42 bytes, 4 characters for every 3).
  const std::string key_line = key_text.substr(key_text.find('\n') + 1, 56);
  // Searches the raw text, before any folder is replaced. An empty `key_line` would be found at
  // position 0 and fail the check, so it cannot pass by having nothing to look for.
  EXPECT_EQ(explained.err.find(key_line), std::string::npos);
  // Exactly one explanation per error-level line.
  std::size_t errors = 0;
  // Counts every error-level line, with or without a code; `error: engine: ...` needs an
  // explanation as much as `error: 31` does.
  for (const std::string& line : plain.out) errors += line.starts_with("error: ") ? 1 : 0;
  std::size_t explanations = 0;
  // Any line left over that is not a note counts as an explanation, whatever it starts with.
  // `noSceneBundle` lists a `B02:` line, an `engine:` line and a note, which makes two, so its run
  // has to print two error lines. A case that lists notes alone, such as `staleWriteRootCode`, has
  // to print none.
  for (const std::string& line : added) explanations += line.starts_with("note: ") ? 0 : 1;
  EXPECT_EQ(explanations, errors);
  // Without --explain, a code's cause follows its line, and once per run a pointer to
  // --explain.
  std::size_t codes = 0;
  for (const std::string& line : plain.out) {
    // `error: ` is seven characters long, so `error: 31` leaves `31`, a code, and `error: engine:
    // ...` leaves text that is not one. The prefix test has to come first: `substr(7)` throws on a
    // line shorter than that.
    codes += line.starts_with("error: ") && is_code_cause(line.substr(7)) ? 1 : 0;
  }
  std::size_t causes = 0;
  for (const std::string& line : lines_of(plain.err)) causes += is_code_cause(line) ? 1 : 0;
  // Compares counts, not the codes themselves; that a given code gets its own cause is left to the
  // listed lines of the cases.
  EXPECT_EQ(causes, codes) << ::testing::PrintToString(lines_of(plain.err));
  // One pointer however many codes the run printed, and none when its error lines hold no code:
  // two codes still give 1, a run without codes gives 0.
  EXPECT_EQ(pointers, codes > 0 ? 1u : 0u);
}

// The note every boot of the fixture package ends with: 3 of its 24 modules load.
const Line kModulesNote = AllOf(StartsWith("note: at the end of the boot, "),
                                HasSubstr("of the 24 modules app.json expects never loaded: "));

// Used in both tables, since this note is printed with and without --explain. It has to be defined
// above them: objects with run-time initialisation are set up in the order they stand in the file,
// and the tables copy this text.
const std::string kCodeLoadingOffNoResource =
    "note: code loading is off: the package has no resource `HotUpate` (resources/HotUpate.txt), "
    "so no code bundle is opened; write \"1\" into it to load code";

// Replaces the shipped code bundle. The modules put in and the manifest text are separate
// arguments so that they can disagree, which is how most callers make their fault. The manifest is
// stored as given, line ends included, under the name `files`, which the boot scene's dllName asks
// for unless a case changes it.
void write_manifest_bundle(FixturePackage& p, const std::vector<std::string>& modules,
                           const std::string& manifest,
                           std::vector<tools::BundleEntry> extra = {}) {
  auto entries = module_entries(modules);
  entries.push_back(entry("files", manifest));
  // `extra` is this function's own copy, so moving its entries out leaves the caller's list alone.
  // They go in after the manifest and may be named by it, as `Empty.dll` is.
  for (auto& e : extra) entries.push_back(std::move(e));
  p.write_bundle(p.streaming() / "code.bundle", entries);
}

// One fault each, as small fixture packages show it.
const ExplainCase kFaultCases[] = {
    ExplainCase{"normalStart", [](FixturePackage&) {}, {kModulesNote}},
    ExplainCase{"missingEntry",
                [](FixturePackage& p) {
                  write_manifest_bundle(p, {"FrameworkConfig", "Main"},
                                        "FrameworkConfig.dll\nMian.dll\nMain.dll\n");
                },
                {"31: manifest line 2 `Mian.dll` names no entry in streaming/code.bundle; the "
                 "entry `Main.dll` is near",
                 kModulesNote}},
    // A line as long as the manifest allows is cut in the explanation.
    ExplainCase{"hugeManifestLine",
                [](FixturePackage& p) {
                  // The count in the explanation is that of the line without its line end: 200000,
                  // of which 120 are shown. As the first line already fails, `FrameworkConfig` is
                  // not loaded although the bundle has it, hence 24 of the 24.
                  write_manifest_bundle(p, {"FrameworkConfig"}, std::string(200000, 'M') + "\n");
                },
                {"31: manifest line 1 `" + std::string(120, 'M') +
                     "... (200000 characters)` names no entry in streaming/code.bundle",
                 AllOf(kModulesNote, HasSubstr("24 of the 24"))}},
    ExplainCase{
        "emptyEntry",
        [](FixturePackage& p) {
          // The manifest has CRLF line ends, and the expected text names `Empty.dll` without a
          // carriage return, so this case also holds that the return is no part of the name. Were
          // it kept, the entry would not be found and the code would be 31, not 32.
          write_manifest_bundle(p, {"FrameworkConfig"}, "FrameworkConfig.dll\r\nEmpty.dll\r\n",
                                {entry("Empty.dll", "")});
        },
        {"32: manifest line 2 entry `Empty.dll` of streaming/code.bundle is empty (0 bytes)",
         kModulesNote}},
    ExplainCase{
        "damagedEntry",
        [](FixturePackage& p) {
          damage_entry(p.streaming() / "code.bundle", "Main.dll", EntryDamage::bad_compressed_data);
        },
        {StartsWith(
             "33: manifest line 2 entry `Main.dll` of streaming/code.bundle cannot be read: "),
         kModulesNote}},
    ExplainCase{
        "unsupportedMethod",
        [](FixturePackage& p) {
          damage_entry(p.streaming() / "code.bundle", "Main.dll", EntryDamage::unsupported_method);
        },
        {AllOf(
             StartsWith(
                 "33: manifest line 2 entry `Main.dll` of streaming/code.bundle cannot be read: "),
             HasSubstr("method other than store or deflate")),
         kModulesNote}},
    ExplainCase{"imageDoesNotParse",
                [](FixturePackage& p) {
                  // The entry is there and can be read, so neither 31 nor 33 applies: the fault
                  // shows when the bytes are taken as an image. The explanation has no code in
                  // front, yet counts as one for its error line.
                  write_manifest_bundle(p, {"FrameworkConfig"}, "FrameworkConfig.dll\nMain.dll\n",
                                        {entry("Main.dll", "MZ but no image")});
                },
                {"the run time refused module `Main` from entry `Main.dll` of "
                 "streaming/code.bundle (manifest line 2); the modules before it stay loaded, and "
                 "the boot step ended here: the entry's bytes are no valid CLI image (rebuild it "
                 "with mcs; tarn-bundle pack-code refuses such an image)",
                 kModulesNote}},
    // Verdicts that cannot be used are a note, and the modules are checked in full.
    ExplainCase{"verdictsNotInTheFormat",
                [](FixturePackage& p) {
                  write_manifest_bundle(p, {"FrameworkConfig", "Main", "GamePlay"},
                                        "FrameworkConfig.dll\nMain.dll\nGamePlay.dll\n",
                                        {entry("ModuleVerdicts", "checked: all\n")});
                },
                {"note: the code bundle streaming/code.bundle has an entry ModuleVerdicts that is "
                 "not used (it is not in the verdicts format: line 1: is not \"tarn module "
                 "verdicts 1\"), so every module in it is checked in full",
                 kModulesNote}},
    ExplainCase{"verdictOfAnotherBuildForARefusedImage",
                [](FixturePackage& p) {
                  const std::string image = fixture_module("LpstructByRef");
                  // Builds a check id that differs from this build's own whatever that is, by
                  // making the first character differ: an id starting with `0` gives 64 times `1`,
                  // and one starting with `7` gives 64 times `0`.
                  const std::string other_check(64, image::check_id()[0] == '0' ? '1' : '0');
                  // The heading is right and the entry says `pass` with the image's true size, so
                  // it is the `check` line that rules the verdicts out. The refusal expected after
                  // the note shows that the `pass` was not taken over and the image was checked.
                  write_manifest_bundle(
                      p, {"FrameworkConfig"}, "FrameworkConfig.dll\nLpstructByRef.dll\n",
                      {entry("LpstructByRef.dll", image),
                       entry("ModuleVerdicts", "tarn module verdicts 1\ncheck " + other_check +
                                                   "\npass " + std::to_string(image.size()) +
                                                   " 00000000 LpstructByRef.dll\n")});
                },
                {"note: the code bundle streaming/code.bundle has an entry ModuleVerdicts that is "
                 "not used (they were made by another build's image check), so every module in "
                 "it is checked in full",
                 StartsWith("the run time refused module `LpstructByRef` from entry "
                            "`LpstructByRef.dll` of streaming/code.bundle (manifest line 2)"),
                 kModulesNote}},
    ExplainCase{"moduleListedTwice",
                [](FixturePackage& p) {
                  write_manifest_bundle(p, {"FrameworkConfig"},
                                        "FrameworkConfig.dll\nFrameworkConfig.dll\n");
                },
                {"the run time refused module `FrameworkConfig` from entry `FrameworkConfig.dll` "
                 "of streaming/code.bundle (manifest line 2); the modules before it stay loaded, "
                 "and the boot step ended here: a module of that assembly name was loaded before "
                 "(the manifest lists it twice, or two entries hold one assembly)",
                 kModulesNote}},
    ExplainCase{"noManifest",
                [](FixturePackage& p) {
                  BootFields f;
                  // The bundle stays as it is and opens; just the name asked for is changed. That
                  // makes it 21 and not 11, with the real manifest `files` as the near name.
                  f.dllName = "flies";
                  p.set_boot_scene({f});
                },
                {"21: streaming/code.bundle has no entry `flies` (the boot scene's dllName), so "
                 "there is no manifest; the entry `files` is near",
                 kModulesNote}},
    ExplainCase{
        "damagedManifest",
        [](FixturePackage& p) {
          // Damages the manifest itself and no module. Without a manifest there is no list to load
          // from, so all 24 expected modules are missing.
          damage_entry(p.streaming() / "code.bundle", "files", EntryDamage::bad_compressed_data);
        },
        {StartsWith("22: the manifest entry `files` of streaming/code.bundle cannot be read: "),
         AllOf(kModulesNote, HasSubstr("24 of the 24"))}},
    ExplainCase{
        "secondBootComponent",
        [](FixturePackage& p) {
          // Both components have the default fields, so the second start is the one thing wrong.
          p.set_boot_scene({BootFields{}, BootFields{}});
        },
        {StartsWith("B01: the boot component started again in this process"), kModulesNote}},
    ExplainCase{"noCodeBundle",
                [](FixturePackage& p) {
                  BootFields f;
                  // Neither root has a file of this name, and the explanation has to name both
                  // places it looked in.
                  f.dllBundle = "code.bundel";
                  p.set_boot_scene({f});
                },
                {"11: the code bundle `code.bundel` (the boot scene's dllBundle) opened from "
                 "neither home/files/code.bundel nor streaming/code.bundel: neither file exists",
                 kModulesNote}},
    ExplainCase{
        "unsignedWriteRootCode",
        [](FixturePackage& p) {
          // `copy_file` does not create folders, so the write root's folder has to be made first.
          // The copy has the same bytes as the shipped bundle, which leaves the missing signature
          // as the reason for the refusal.
          stdfs::create_directories(p.data_dir());
          stdfs::copy_file(p.streaming() / "code.bundle", p.data_dir() / "code.bundle");
        },
        {AllOf(StartsWith("12: home/files/code.bundle"), HasSubstr("is missing")), kModulesNote}},
    ExplainCase{"staleWriteRootCode",
                [](FixturePackage& p) {
                  p.write_code_bundle(p.data_dir() / "code.bundle", "Main.dll\n");
                  // The copy is signed, so it is not refused with a 12 as an unsigned one is. It
                  // is signed for app version `0.9.0`, and the note has to name that version. No
                  // error line may appear, since the case lists notes alone.
                  p.publisher().sign_for(p.data_dir() / "code.bundle", "0.9.0", 4);
                },
                {AllOf(StartsWith("note: home/files/code.bundle was set aside as stale"),
                       HasSubstr("\"0.9.0\"")),
                 kModulesNote}},
    ExplainCase{"refusedCopyCannotBeSetAside",
                [](FixturePackage& p) {
                  stdfs::create_directories(p.data_dir());
                  stdfs::copy_file(p.streaming() / "code.bundle", p.data_dir() / "code.bundle");
                  // A plain file takes the name of the folder that `set-aside/` has to be created
                  // in, so the unsigned copy cannot be moved away. Without this file the case
                  // would be the same as `unsignedWriteRootCode`.
                  write_file(p.data_dir() / "hot-update", "a file in the way");
                },
                {"hot update: the refused or stale copy stays where it is, as it could not be "
                 "moved into files/hot-update/set-aside/; this start runs the shipped code instead",
                 kModulesNote}},
    // A key resource that is not minisign public keys: the 12 says so, not the key.
    ExplainCase{"keyResourceDamaged",
                [](FixturePackage& p) {
                  p.set_resource("CodeSigningKey", "not a key\n");
                  stdfs::create_directories(p.data_dir());
                  stdfs::copy_file(p.streaming() / "code.bundle", p.data_dir() / "code.bundle");
                  // Signed, unlike the copy in `unsignedWriteRootCode`, so that a missing
                  // signature cannot be the reason given: the refusal has to come from the key
                  // resource.
                  p.sign(p.data_dir() / "code.bundle");
                },
                {AllOf(StartsWith("12: home/files/code.bundle was refused: the app has no usable "
                                  "CodeSigningKey resource"),
                       ::testing::Not(HasSubstr("not a key"))),
                 kModulesNote}},
    ExplainCase{
        "noSceneBundle",
        [](FixturePackage& p) { stdfs::remove(p.streaming() / "scenes.bundle"); },
        {"B02: the scene bundle `scenes.bundle` (the boot scene's sceneBundle) opened from neither "
         "home/files/scenes.bundle nor streaming/scenes.bundle: neither file exists",
         AllOf(StartsWith("engine: there is no "), HasSubstr("Game.scene"),
               HasSubstr("open bundles: none")),
         // The boot scene never gave way: the boot ends
         // with the run.
         kModulesNote}},
    ExplainCase{
        "sceneBundleAFolderAtTheWriteRoot",
        [](FixturePackage& p) {
          // The two roots fail for different reasons, a folder in place of a file and no file at
          // all, and the explanation has to give each root its own.
          stdfs::create_directories(p.data_dir() / "scenes.bundle");
          stdfs::remove(p.streaming() / "scenes.bundle");
        },
        {"B02: the scene bundle `scenes.bundle` (the boot scene's sceneBundle) opened from neither "
         "home/files/scenes.bundle nor streaming/scenes.bundle: home/files/scenes.bundle is no "
         "plain file, so the read root was tried, and streaming/scenes.bundle does not exist",
         StartsWith("engine: there is no "), kModulesNote}},
    ExplainCase{"codeBundleNotABundle",
                [](FixturePackage& p) {
                  // The file exists but does not hold a bundle. The code is 11 again, as for a
                  // missing file, so the text after the colon is what tells the two apart.
                  write_file(p.streaming() / "code.bundle", "four bytes, then no archive");
                },
                {"11: the code bundle `code.bundle` (the boot scene's dllBundle) opened from "
                 "neither home/files/code.bundle nor streaming/code.bundle: streaming/code.bundle "
                 "is there but is no bundle (four bytes, then a ZIP archive)",
                 AllOf(kModulesNote, HasSubstr("24 of the 24"))}},
    ExplainCase{"misspeltField",
                [](FixturePackage& p) {
                  // Written as JSON text, where other cases set members of `BootFields`, because
                  // here the field's name itself has to be wrong. The component is left out of the
                  // scene, so the boot does not start and no module loads.
                  p.set_builtin_scene("Boot", R"({"objects": [{"name": "Boot",
                          "components": [{"type": "BootAotMono", "fields": {
                          "dllName": "files", "dllBundel": "code.bundle"}}]}]})");
                },
                {"engine: scene 'Boot', object 'Boot': the object's other components are made, "
                 "this one is left out; 'BootAotMono' has the fields dllBundle, dllName, "
                 "sceneBundle, sceneName; 'dllBundel' is near 'dllBundle'",
                 // No module loaded at all: the boot component
                 // never ran.
                 AllOf(kModulesNote, HasSubstr("24 of the 24"))}},
    ExplainCase{
        "damagedSettings",
        [](FixturePackage& p) { write_file(p.settings_file(), std::string(4096, 'x')); },
        {"engine: the stored settings are gone for this start (the damaged file is kept where the "
         "line says): with no stored \"originVersion\", the boot runs the version reset",
         kModulesNote}},
    ExplainCase{"hotUpdateTextWithLineEnd",
                [](FixturePackage& p) { p.set_resource("HotUpate", "0\r\n"); },
                {"note: the resource `HotUpate` (resources/HotUpate.txt) is \"0\\r\\n\", not "
                 "exactly \"0\", so hot update is on; only the text \"0\" (one character, no line "
                 "end) turns it off",
                 kModulesNote}},
    ExplainCase{"writePathWithLineEnd",
                [](FixturePackage& p) { p.set_resource("WritePath", "game\n"); },
                {"note: the resource `WritePath` is \"game\\n\": nothing is trimmed, so the write "
                 "root's folder name holds those blanks or line ends",
                 kModulesNote}},
    ExplainCase{
        "writePathOutsideTheDataDirectory",
        [](FixturePackage& p) { p.set_resource("WritePath", "../game"); },
        {"note: the resource `WritePath` (\"../game\") is ignored: it has a \"..\" component, "
         "which may lead outside the data directory, so the write root is home/files",
         kModulesNote}},
    ExplainCase{
        "writePathTooLong",
        [](FixturePackage& p) { p.set_resource("WritePath", "abcdefghijklmnopqrs\x1b"); },
        {"note: the resource `WritePath` (\"abcdefghijklmnopqrs\\x1B\") is ignored: it is longer "
         "than 19 characters, so the write root is home/files",
         kModulesNote}},
    ExplainCase{
        "resourceBesideANearName",
        [](FixturePackage& p) {
          // Takes away the name that is looked up and adds a similar one. The new resource holds
          // `1`, yet code loading stays off: the similar name is mentioned in a note and not used
          // in place of the other.
          p.remove_resource("HotUpate");
          p.set_resource("HotUpdate", "1");
        },
        {"note: resource `HotUpate` is absent: there is no resources/HotUpate.txt, but there is "
         "resources/HotUpdate.txt (a resource named N is the file resources/N.txt)",
         kCodeLoadingOffNoResource, AllOf(kModulesNote, HasSubstr("24 of the 24"))}},
    // A module built against the engine's surface, in a package whose managed/ lacks it.
    ExplainCase{"engineModuleMissing",
                [](FixturePackage& p) {
                  // This `Main` is the build that uses the engine's surface. It loads without
                  // complaint; the fault comes out later, when a component from it is started.
                  write_manifest_bundle(p, {"FrameworkConfig"}, "FrameworkConfig.dll\nMain.dll\n",
                                        {entry("Main.dll", fixture_module("uses_engine/Main"))});
                  // The scene needs a component whose type is in `Main`, as the missing module is
                  // reported by that component's start step.
                  const std::string scene = R"({"objects": [{"name": "Game", "components": [
                      {"type": "Game.Entry, Main", "fields": {"label": "entry"}}]}]})";
                  p.write_bundle(p.streaming() / "scenes.bundle", {entry("Game.scene", scene)});
                  stdfs::remove(p.package() / "managed" / "Umbel.dll");
                },
                {AllOf(StartsWith("engine: the start step of 'Game.Entry, Main'"),
                       HasSubstr("The module 'Umbel' is missing: no code bundle loaded it, and "
                                 "the package's managed/ folder has no Umbel.dll"),
                       ::testing::Not(HasSubstr("built against")),
                       ::testing::Not(HasSubstr("loaded version of another module"))),
                 kModulesNote}},
    ExplainCase{
        "moduleAppJsonDoesNotExpect",
        [](FixturePackage& p) {
          // Lists two of the three modules the fixture loads, which leaves `GamePlay` as the
          // unexpected one. Both listed modules load, so `kModulesNote` is absent. In this JSON
          // library a list of two strings stays an array, but one more pair of braces around it
          // would make it an object with `FrameworkConfig` as a key.
          nlohmann::json app = {{"name", "boot-e2e"},
                                {"bootScene", "Boot"},
                                {"expectedModules", {"FrameworkConfig", "Main"}}};
          write_file(p.package() / "app.json", app.dump());
        },
        {"note: at the end of the boot, loaded modules that app.json does not expect: GamePlay"}},
};

// Makes one test per case, named after its label. Labels must therefore be unique within the table
// and consist of letters, digits and underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Faults, Explain, ::testing::ValuesIn(kFaultCases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

// Without --explain: standard error holds each code's cause in short, a pointer to --explain
// once, and the notices (code loading off, an app version missing); nothing else of what
// --explain says.
struct BriefCase {
  // The lines here are plain strings and not matchers: they are compared whole, so any change to a
  // message's wording has to be made here too.
  const char* label;
  std::function<void(FixturePackage&)> arrange;
  std::vector<std::string> out_errors;  // the error-level lines on standard output
  std::vector<std::string> err;         // all of standard error
};
void PrintTo(const BriefCase& c, std::ostream* os) {
  *os << c.label;
}

// The whole text of the pointer, printed once after the first cause. Defined above the table that
// copies it, for the same reason as the texts shared by the fault cases.
const std::string kPointer =
    "tarn-player: run with --explain for the whole of each cause (files, entries, lines) and for "
    "notes on what went wrong without an error line";

class BriefCause : public ::testing::TestWithParam<BriefCase> {};

// Needs one run and no counterpart, since the expected output is written out in full. Both lists
// are compared for equality, so a line added to standard error by any of these runs fails the
// case.
TEST_P(BriefCause, FollowsEachCodeWithoutExplain) {
  const BriefCase& c = GetParam();
  FixturePackage package;
  c.arrange(package);
  const PlayerRun run = run_player(package);
  std::vector<std::string> errors;
  for (const std::string& line : run.out) {
    // Keeps the error lines whole and in the order printed, those without a code included, such as
    // `error: engine: scene 'Game' not found ...`.
    if (line.starts_with("error: ")) errors.push_back(line);
  }
  EXPECT_EQ(errors, c.out_errors);
  EXPECT_EQ(without_folder(lines_of(run.err), package), c.err);
}

// Several faults are shared with the table above, to show the short form of the same cause.
// `normalStart` expects nothing at all, which also holds that the note on modules that did not
// load is left to --explain.
const BriefCase kBriefCases[] = {
    BriefCase{"normalStart", [](FixturePackage&) {}, {}, {}},
    BriefCase{"noCodeBundle",
              [](FixturePackage& p) {
                BootFields f;
                // The cause has no detail after "; ", so it is the same text here as in the fault
                // case of this name.
                f.dllBundle = "code.bundel";
                p.set_boot_scene({f});
              },
              {"error: 11"},
              {"11: the code bundle `code.bundel` (the boot scene's dllBundle) opened from neither "
               "home/files/code.bundel nor streaming/code.bundel: neither file exists",
               kPointer}},
    // The explanation's detail after "; " is left to --explain.
    BriefCase{"unsignedWriteRootCode",
              [](FixturePackage& p) {
                // Three lines are expected: the notice that the copy was set aside, which has the
                // full path and so shows `<dir>`, then the cause with its path relative to the
                // home, then the pointer.
                stdfs::create_directories(p.data_dir());
                stdfs::copy_file(p.streaming() / "code.bundle", p.data_dir() / "code.bundle");
              },
              {"error: 12"},
              {"tarn boot: hot update: <dir>/home/files/code.bundle set aside (refused), the "
               "shipped files are used: it has no signature",
               "12: home/files/code.bundle was refused: it has no signature "
               "(home/files/code.bundle.minisig is missing, and so is an entry index "
               "home/files/code.bundle.digests)",
               kPointer}},
    // Two codes in one run: two causes, one pointer.
    BriefCase{
        "missingEntryAndNoSceneBundle",
        [](FixturePackage& p) {
          // The pointer follows the first cause and so stands between 31 and B02. The third error
          // line has no code and gets nothing on standard error. The 31 ends before the near name,
          // although the bundle has `Main.dll` here as well.
          write_manifest_bundle(p, {"FrameworkConfig", "Main"}, "FrameworkConfig.dll\nMian.dll\n");
          stdfs::remove(p.streaming() / "scenes.bundle");
        },
        {"error: 31", "error: B02",
         "error: engine: scene 'Game' not found in the package or any open bundle"},
        {"31: manifest line 2 `Mian.dll` names no entry in streaming/code.bundle", kPointer,
         "B02: the scene bundle `scenes.bundle` (the boot scene's sceneBundle) opened from "
         "neither home/files/scenes.bundle nor streaming/scenes.bundle: neither file exists"}},
    BriefCase{"hotUpdateMissing",
              [](FixturePackage& p) { p.remove_resource("HotUpate"); },
              {},
              {kCodeLoadingOffNoResource}},
    BriefCase{"hotUpdateZero",
              [](FixturePackage& p) { p.set_resource("HotUpate", "0"); },
              {},
              {"note: code loading is off: the resource `HotUpate` (resources/HotUpate.txt) is "
               "\"0\", so no code bundle is opened"}},
    BriefCase{"hotUpdateLooksLikeZero",
              [](FixturePackage& p) { p.set_resource("HotUpate", "0\n"); },
              {},
              {"note: the resource `HotUpate` (resources/HotUpate.txt) is \"0\\n\", not exactly "
               "\"0\", so hot update is on; only the text \"0\" (one character, no line end) "
               "turns it off"}},
    BriefCase{"appVersionMissing",
              [](FixturePackage& p) { p.remove_resource("AppVersion"); },
              {},
              {"note: the package has no resource `AppVersion` (resources/AppVersion.txt): the "
               "app version is the empty text, and a hot update runs only when signed for it"}},
};

INSTANTIATE_TEST_SUITE_P(Codes, BriefCause, ::testing::ValuesIn(kBriefCases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

}  // namespace
}  // namespace tarn::boot::testing
