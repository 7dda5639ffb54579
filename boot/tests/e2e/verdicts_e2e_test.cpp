// Module verdicts as an attacker and a user meet them, through the real tarn-player: a verdict
// spares the check only for the very bytes a trusted bundle's packer checked, and verdicts
// that are forged, stale, damaged or of another build are ignored, every module then being
// checked in full.
//
// Trust: the read root ships inside the app package and is trusted whole, by design, its
// verdicts included, as it is trusted for the code itself; a write-root copy is trusted only
// with the publisher's signature over every byte, verdicts included. Nothing else may carry a
// verdict. The positive cases below show the verdict honoured with an image that the check
// refuses but that Mono loads harmlessly (a platform call marshalled in a way that ends the
// process only when the call is first made, which nothing here does): it loads exactly when a
// trusted bundle vouches for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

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
#include "tarn/image/image.h"
#include "tarn/image/module_verdicts.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tools::BundleEntry;
using tools::Compression;

const Line kInit = Line("GamePlay: module initializer ran");
const std::string kManifest = "FrameworkConfig.dll\nMain.dll\nGamePlay.dll\n";
const Lines kNormal =
    Lines{"info: B00", kInit, "scene: Game"} + modules({"FrameworkConfig", "Main", "GamePlay"});
// The refused-but-harmless image between the first module and the rest.
const std::string kWithRefused = "FrameworkConfig.dll\nLpstructByRef.dll\nMain.dll\nGamePlay.dll\n";
const Lines kRefusedLoaded = Lines{"info: B00", kInit, "scene: Game"} +
                             modules({"FrameworkConfig", "LpstructByRef", "Main", "GamePlay"});
const Line kNotParsed = AllOf(StartsWith("error: engine: fault in BootAotMono.Start"),
                              HasSubstr("image does not parse"));
// The full check's refusal of LpstructByRef.dll, or of Main.dll when damaged: the first module
// stays loaded, the step ends.
const Lines kRefusedByTheCheck = Lines{"info: B00", kNotParsed} + modules({"FrameworkConfig"});
const Lines kUnreadableMain =
    Lines{"info: B00", "error: 33", "scene: Game"} + modules({"FrameworkConfig"});
const Lines kNotVerified = {"info: B00", "error: 12", "scene: Game"};
const std::string kUnused = "has an entry ModuleVerdicts that is not used (";
const std::string kCheckedInFull = "), so every module in it is checked in full";

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(::crc32_z(
      ::crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Main's image with its metadata signature overwritten: the same size, and refused.
std::string damaged_main() {
  std::string image = fixture_module("Main");
  image.replace(image.find("BSJB"), 4, "XXXX");
  return image;
}

std::string other_check_id() {
  std::string id(image::check_id());
  id[0] = id[0] == '0' ? '1' : '0';
  return id;
}

// A ModuleVerdicts entry made by hand: a pass line for each (name, bytes), under `check`.
struct Vouch {
  std::string name;
  std::string bytes;  // the size and CRC-32 recorded are these bytes'
};
BundleEntry verdicts_entry(const std::vector<Vouch>& vouches,
                           std::string check = std::string(image::check_id())) {
  image::ModuleVerdicts verdicts;
  verdicts.check = std::move(check);
  for (const Vouch& v : vouches) {
    verdicts.passed[v.name] = {v.bytes.size(), crc32_of(v.bytes)};
  }
  return entry(std::string(image::kVerdictsEntry), image::format_verdicts(verdicts));
}

// The code bundle's entries: manifest "files", the fixture modules, LpstructByRef.dll.
std::vector<BundleEntry> code_entries(const std::string& manifest) {
  std::vector<BundleEntry> entries = {entry("files", manifest)};
  for (auto& e : module_entries({"FrameworkConfig", "Main", "BattleMain", "GamePlay"})) {
    entries.push_back(std::move(e));
  }
  entries.push_back(entry("LpstructByRef.dll", fixture_module("LpstructByRef")));
  return entries;
}

// The entries with the verdicts the real packer makes for them.
std::vector<BundleEntry> with_real_verdicts(std::vector<BundleEntry> entries) {
  std::vector<std::string> refused;
  std::optional<BundleEntry> verdicts = tools::module_verdicts_entry(entries, "files", refused);
  EXPECT_TRUE(verdicts);
  if (verdicts) entries.push_back(std::move(*verdicts));
  return entries;
}

void replace_entry(std::vector<BundleEntry>& entries, const std::string& name,
                   std::string_view bytes) {
  for (BundleEntry& e : entries) {
    if (e.name == name) e = entry(name, bytes);
  }
}

stdfs::path read_root_code(const FixturePackage& p) {
  return p.streaming() / "code.bundle";
}
stdfs::path write_root_code(const FixturePackage& p) {
  return p.data_dir() / "code.bundle";
}

// Flips one byte inside the first copy of `image` in `file` (a stored entry's data), leaving
// the archive's CRC-32 for it as it was.
void flip_byte_of(const stdfs::path& file, const std::string& image, std::size_t at) {
  std::string bytes = read_file(file);
  const std::size_t start = bytes.find(image);
  ASSERT_NE(start, std::string::npos) << "the image is not stored whole in " << file;
  bytes[start + at] = static_cast<char>(bytes[start + at] ^ 0x01);
  write_file(file, bytes);
}

// Replaces the entry `name` of the bundle `file` with `bytes` the way a user would with the
// standard zip tool: the archive taken out from behind its four lead bytes, updated by zip,
// and put back behind them.
void replace_with_zip(const stdfs::path& file, const std::string& name, const std::string& bytes) {
  const stdfs::path work = file.parent_path() / "zip-work";
  stdfs::create_directories(work);
  const std::string whole = read_file(file);
  write_file(work / "archive.zip", whole.substr(4));
  write_file(work / name, bytes);
  const test_support::ProcessResult zip = test_support::run_process(
      {"zip", "-j", (work / "archive.zip").string(), (work / name).string()});
  ASSERT_EQ(zip.exit_code, 0) << zip.err;
  write_file(file, whole.substr(0, 4) + read_file(work / "archive.zip"));
  stdfs::remove_all(work);
}

struct Case {
  const char* label;
  std::function<void(FixturePackage&)> arrange;
  Lines out;
  // A part of the --explain note that the verdicts are not used; none: no such note.
  std::optional<std::string> unused_because = std::nullopt;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

class Verdicts : public ::testing::TestWithParam<Case> {};

TEST_P(Verdicts, Boot) {
  const Case& c = GetParam();
  FixturePackage package;
  c.arrange(package);
  const PlayerRun run = run_player(package, {"--explain"});
  const bool error_line = std::any_of(run.out.begin(), run.out.end(), [](const std::string& line) {
    return line.starts_with("error: ");
  });
  EXPECT_EQ(run.exit_code, error_line ? 1 : 0) << run.err;
  EXPECT_THAT(run.out, ElementsAreArray(c.out)) << "standard error:\n" << run.err;
  if (c.unused_because) {
    EXPECT_THAT(run.err, HasSubstr(kUnused + *c.unused_because)) << run.err;
    EXPECT_THAT(run.err, HasSubstr(kCheckedInFull)) << run.err;
  } else {
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr(kUnused))) << run.err;
  }
}

// The read root with the packer's own verdicts, and the honoured verdict for a refused image.
INSTANTIATE_TEST_SUITE_P(
    Honoured, Verdicts,
    ::testing::Values(
        Case{"realVerdicts",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)));
             },
             kNormal},
        Case{"realVerdictsStored",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)),
                              Compression::store);
             },
             kNormal},
        // The packer refuses LpstructByRef.dll, so its own verdicts leave it to the check.
        Case{"packerGivesNoVerdictForARefusedImage",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kWithRefused)));
             },
             kRefusedByTheCheck},
        Case{"refusedImageWithoutAVerdict",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), code_entries(kWithRefused));
             },
             kRefusedByTheCheck},
        // The read root is trusted whole: what its packer vouched for is not checked again.
        Case{"refusedImageVouchedForInTheReadRoot",
             [](FixturePackage& p) {
               auto entries = code_entries(kWithRefused);
               entries.push_back(
                   verdicts_entry({{"LpstructByRef.dll", fixture_module("LpstructByRef")}}));
               p.write_bundle(read_root_code(p), entries);
             },
             kRefusedLoaded},
        // A signed write-root copy is trusted whole too, its verdicts with it.
        Case{"refusedImageVouchedForInASignedUpdate",
             [](FixturePackage& p) {
               auto entries = code_entries(kWithRefused);
               entries.push_back(
                   verdicts_entry({{"LpstructByRef.dll", fixture_module("LpstructByRef")}}));
               p.write_bundle(write_root_code(p), entries);
               p.sign(write_root_code(p));
             },
             kRefusedLoaded},
        Case{"signedUpdateWithRealVerdicts",
             [](FixturePackage& p) {
               p.write_bundle(write_root_code(p), with_real_verdicts(code_entries("Main.dll\n")));
               p.sign(write_root_code(p));
             },
             Lines{"info: B00", "scene: Game"} + modules({"Main"})}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Verdicts that do not hold for the bytes loaded, or that nobody trusted made.
INSTANTIATE_TEST_SUITE_P(
    Attacks, Verdicts,
    ::testing::Values(
        // The good Main's verdict over a damaged Main of the same size: the CRC-32 differs.
        Case{"goodVerdictOverDamagedBytesOfTheSameSize",
             [](FixturePackage& p) {
               auto entries = with_real_verdicts(code_entries(kManifest));
               replace_entry(entries, "Main.dll", damaged_main());
               p.write_bundle(read_root_code(p), entries);
             },
             kRefusedByTheCheck},
        // The same, as the standard zip tool leaves it when a user updates one entry.
        Case{"entryReplacedWithZipAfterPacking",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)));
               replace_with_zip(read_root_code(p), "Main.dll", damaged_main());
             },
             kRefusedByTheCheck},
        // The good Main's verdict over another image altogether under Main's name.
        Case{"goodVerdictOverOtherBytes",
             [](FixturePackage& p) {
               auto entries = with_real_verdicts(code_entries(kManifest));
               replace_entry(entries, "Main.dll", fixture_module("LpstructByRef"));
               p.write_bundle(read_root_code(p), entries);
             },
             kRefusedByTheCheck},
        // A verdict names an entry, never an image: LpstructByRef's own verdict does not cover
        // its bytes under another entry name.
        Case{"verdictUnderAnotherEntryName",
             [](FixturePackage& p) {
               auto entries = code_entries("FrameworkConfig.dll\nOther.dll\n");
               entries.push_back(entry("Other.dll", fixture_module("LpstructByRef")));
               entries.push_back(
                   verdicts_entry({{"LpstructByRef.dll", fixture_module("LpstructByRef")}}));
               p.write_bundle(read_root_code(p), entries);
             },
             kRefusedByTheCheck},
        // Right size and CRC-32, but made by another build's check: not used at all.
        Case{"verdictOfAnotherCheck",
             [](FixturePackage& p) {
               auto entries = code_entries(kWithRefused);
               entries.push_back(verdicts_entry(
                   {{"LpstructByRef.dll", fixture_module("LpstructByRef")}}, other_check_id()));
               p.write_bundle(read_root_code(p), entries);
             },
             kRefusedByTheCheck, "they were made by another build's image check"},
        // In-place damage inside a vouched stored entry, its CRC-32 left as it was: libzip's
        // check of the CRC-32 makes it unreadable, so it never reaches the run time.
        Case{"flippedByteInAVouchedStoredEntry",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)),
                              Compression::store);
               const std::string main = fixture_module("Main");
               flip_byte_of(read_root_code(p), main, main.find("BSJB"));
             },
             kUnreadableMain},
        Case{"flippedByteInAVouchedStoredEntrysCode",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)),
                              Compression::store);
               const std::string main = fixture_module("Main");
               flip_byte_of(read_root_code(p), main, main.size() / 2);
             },
             kUnreadableMain},
        Case{"crcMismatchInAVouchedEntry",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)));
               damage_entry(read_root_code(p), "Main.dll", EntryDamage::crc_mismatch);
             },
             kUnreadableMain},
        Case{"damagedDataInAVouchedEntry",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)));
               damage_entry(read_root_code(p), "Main.dll", EntryDamage::bad_compressed_data);
             },
             kUnreadableMain},
        // Verdicts never make unsigned code acceptable: the write root's copy is refused as
        // before, with them or without.
        Case{"unsignedUpdateWithVerdicts",
             [](FixturePackage& p) {
               p.write_bundle(write_root_code(p), with_real_verdicts(code_entries("Main.dll\n")));
             },
             kNotVerified},
        Case{"updateSignedByAnotherPublisherWithVerdicts",
             [](FixturePackage& p) {
               p.write_bundle(write_root_code(p), with_real_verdicts(code_entries("Main.dll\n")));
               TestPublisher().sign(write_root_code(p));
             },
             kNotVerified},
        // A verdict added to a signed update after it was signed breaks the signature.
        Case{"verdictAddedAfterSigning",
             [](FixturePackage& p) {
               auto entries = code_entries(kWithRefused);
               p.write_bundle(write_root_code(p), entries);
               p.sign(write_root_code(p));
               entries.push_back(
                   verdicts_entry({{"LpstructByRef.dll", fixture_module("LpstructByRef")}}));
               p.write_bundle(write_root_code(p), entries);
             },
             kNotVerified}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Verdicts that cannot be used: the boot goes on as without them, every module checked in
// full, and --explain says why they were not used.
INSTANTIATE_TEST_SUITE_P(
    Unusable, Verdicts,
    ::testing::Values(
        Case{"notTheFormat",
             [](FixturePackage& p) {
               auto entries = code_entries(kManifest);
               entries.push_back(entry("ModuleVerdicts", "these are not verdicts\n"));
               p.write_bundle(read_root_code(p), entries);
             },
             kNormal, "it is not in the verdicts format: line 1: "},
        Case{"badPassLine",
             [](FixturePackage& p) {
               auto entries = code_entries(kManifest);
               entries.push_back(entry("ModuleVerdicts", "tarn module verdicts 1\ncheck " +
                                                             std::string(image::check_id()) +
                                                             "\npass 1 2 Main.dll\n"));
               p.write_bundle(read_root_code(p), entries);
             },
             kNormal, "it is not in the verdicts format: line 3: "},
        Case{"empty",
             [](FixturePackage& p) {
               auto entries = code_entries(kManifest);
               entries.push_back(entry("ModuleVerdicts", ""));
               p.write_bundle(read_root_code(p), entries);
             },
             kNormal, "it is not in the verdicts format: "},
        // One bad line anywhere spoils them all: the refused image is checked, and refused.
        Case{"oneBadLineAfterAGoodVerdict",
             [](FixturePackage& p) {
               auto entries = code_entries(kWithRefused);
               BundleEntry verdicts =
                   verdicts_entry({{"LpstructByRef.dll", fixture_module("LpstructByRef")}});
               const std::string bad = "pass 1 zzzzzzzz X.dll\n";
               verdicts.data.insert(verdicts.data.end(),
                                    reinterpret_cast<const std::byte*>(bad.data()),
                                    reinterpret_cast<const std::byte*>(bad.data()) + bad.size());
               entries.push_back(std::move(verdicts));
               p.write_bundle(read_root_code(p), entries);
             },
             kRefusedByTheCheck, "it is not in the verdicts format: line 4: "},
        Case{"damagedEntry",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)));
               damage_entry(read_root_code(p), "ModuleVerdicts", EntryDamage::crc_mismatch);
             },
             kNormal, "it cannot be read: "},
        Case{"unsupportedMethod",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)));
               damage_entry(read_root_code(p), "ModuleVerdicts", EntryDamage::unsupported_method);
             },
             kNormal, "it cannot be read: "},
        Case{"overTheManifestCap",
             [](FixturePackage& p) {
               auto entries = with_real_verdicts(code_entries(kManifest));
               const std::vector<std::byte>& real = entries.back().data;
               std::string huge(reinterpret_cast<const char*>(real.data()), real.size());
               for (int i = 0; huge.size() <= (1u << 20); ++i) {
                 huge += "pass 1 00000000 Filler" + std::to_string(i) + ".dll\n";
               }
               entries.back() = entry("ModuleVerdicts", huge);
               p.write_bundle(read_root_code(p), entries);
             },
             kNormal, "it cannot be read: "},
        Case{"hugeDeclaredSize",
             [](FixturePackage& p) {
               p.write_bundle(read_root_code(p), with_real_verdicts(code_entries(kManifest)));
               damage_entry(read_root_code(p), "ModuleVerdicts", EntryDamage::huge_declared_size);
             },
             kNormal, "it cannot be read: "}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The way a publisher makes them: tarn-bundle pack-code writes the read root's bundle, and a
// signed hot update, each with its verdicts, and the player boots both and uses the verdicts.
TEST(VerdictsFromTheTool, PackCodeBundlesBootWithTheirVerdictsUsed) {
  FixturePackage package;
  const std::string dir = package.home().string();
  const auto module = [](const char* name) {
    return (stdfs::path(TARN_BOOT_FIXTURE_DIR) / (std::string(name) + ".dll")).string();
  };
  const std::vector<std::string> pack_code = {
      TARN_BUNDLE_EXE,   "pack-code", "--managed",      TARN_MANAGED_DIR,
      "--manifest-name", "files",     "--entry-suffix", ".dll"};
  std::vector<std::string> shipped = pack_code;
  shipped.insert(shipped.end(), {read_root_code(package).string(), module("FrameworkConfig"),
                                 module("Main"), module("GamePlay")});
  const test_support::ProcessResult packed = test_support::run_process(shipped);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;

  const auto expect_boot = [&](const Lines& expected) {
    const PlayerRun run = run_player(package, {"--explain"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, ElementsAreArray(expected)) << "standard error:\n" << run.err;
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("ModuleVerdicts"))) << run.err;
  };
  expect_boot(kNormal);

  ASSERT_EQ(test_support::run_process({TARN_BUNDLE_EXE, "keygen", "--unencrypted", "--secret-key",
                                       dir + "/k.key", "--public-key", dir + "/k.pub"})
                .exit_code,
            0);
  package.set_resource("CodeSigningKey", read_file(dir + "/k.pub"));
  std::vector<std::string> update = pack_code;
  stdfs::create_directories(package.data_dir());
  update.insert(update.end(),
                {write_root_code(package).string(), module("GamePlay"), module("Main"),
                 "--secret-key", dir + "/k.key", "--app-version", "1.0.0", "--release", "1"});
  const test_support::ProcessResult signed_update = test_support::run_process(update);
  ASSERT_EQ(signed_update.exit_code, 0) << signed_update.err;
  expect_boot(Lines{"info: B00", kInit, "scene: Game"} + modules({"GamePlay", "Main"}));
}

}  // namespace
}  // namespace tarn::boot::testing
