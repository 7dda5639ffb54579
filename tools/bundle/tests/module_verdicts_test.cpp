// The entry ModuleVerdicts that tarn-bundle pack and pack-code record: a verdict for each
// listed module that passes the run time's check and for nothing else, never one taken from
// the inputs, and a text that unzip reads as documented, its CRC-32 fields those of the
// archive's own directory.
#include "tarn/image/module_verdicts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tarn/engine/bundle.h"
#include "tarn/engine/text.h"
#include "tarn/image/image.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"
#include "tarn/tools/bundle_writer.h"
#include "tarn_bundle_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::bundle_tests::tarn_bundle;
using tarn::image::ModuleVerdicts;
using tarn::test_support::contains;
using tarn::test_support::lines_of;
using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

std::string code_set(const std::string& name) {
  return read_file(fs::path(TARN_CODE_SET_DIR) / name);
}

// An entry as the engine reads it: its bytes and the CRC-32 they were verified against.
struct ReadEntry {
  std::optional<std::string> bytes;
  std::optional<std::uint32_t> crc32;
};
ReadEntry read_entry(const fs::path& bundle_file, const std::string& name) {
  std::string why;
  auto bundle =
      tarn::engine::Bundle::open(tarn::engine::from_utf8(bundle_file.string()), 4, 0, why);
  EXPECT_NE(bundle, nullptr) << why;
  if (!bundle) return {};
  ReadEntry out;
  if (bundle->contains(tarn::engine::from_utf8(name))) {
    const auto resource = bundle->load_text(tarn::engine::from_utf8(name));
    if (resource && resource->bytes()) {
      out.bytes = std::string(reinterpret_cast<const char*>(resource->bytes()->data()),
                              resource->bytes()->size());
      out.crc32 = resource->verified_crc32();
    }
  }
  bundle->unload(true);
  return out;
}

// The bundle's verdicts, parsed; none (a test failure) when it has none or they do not parse.
std::optional<ModuleVerdicts> verdicts_of(const fs::path& bundle_file) {
  const ReadEntry entry = read_entry(bundle_file, "ModuleVerdicts");
  if (!entry.bytes) {
    ADD_FAILURE() << bundle_file << " has no readable entry ModuleVerdicts";
    return std::nullopt;
  }
  std::string why_not;
  auto verdicts = tarn::image::parse_verdicts(*entry.bytes, why_not);
  EXPECT_TRUE(verdicts) << why_not << "\n" << *entry.bytes;
  return verdicts;
}

// Each verdict is the one the engine would check the entry against: its name, the size of its
// bytes and the CRC-32 they were verified against.
void expect_verdicts_match_entries(const fs::path& bundle_file, const ModuleVerdicts& verdicts) {
  for (const auto& [name, checked] : verdicts.passed) {
    const ReadEntry entry = read_entry(bundle_file, name);
    ASSERT_TRUE(entry.bytes) << name;
    ASSERT_TRUE(entry.crc32) << name;
    EXPECT_EQ(checked.size, entry.bytes->size()) << name;
    EXPECT_EQ(checked.crc32, *entry.crc32) << name;
    EXPECT_TRUE(verdicts.vouches_for(name, entry.bytes->size(), *entry.crc32)) << name;
  }
}

std::vector<std::string> names_of(const ModuleVerdicts& verdicts) {
  std::vector<std::string> names;
  for (const auto& [name, checked] : verdicts.passed) names.push_back(name);
  return names;
}

class ModuleVerdictsCli : public ::testing::Test {
 protected:
  // A code tree: a manifest listing two good modules, one broken one and one that is not
  // there; a good module the manifest does not list; a file that is no module.
  ModuleVerdictsCli() {
    write_file(in() / "ModuleList",
               "Spool.dll.bytes\nBroken.dll.bytes\r\nMissing.dll.bytes\n\nKiln.dll.bytes\n");
    write_file(in() / "Spool.dll.bytes", code_set("Spool.dll"));
    write_file(in() / "Kiln.dll.bytes", code_set("Kiln.dll"));
    // Spool's image with its metadata signature gone: the check refuses it.
    std::string broken = code_set("Spool.dll");
    broken.replace(broken.find("BSJB"), 4, "XXXX");
    write_file(in() / "Broken.dll.bytes", broken);
    write_file(in() / "Unlisted.dll.bytes", code_set("old/Quarry.dll"));
    write_file(in() / "readme.txt", "not a module");
  }
  fs::path in() const { return dir_ / "in"; }
  fs::path out() const { return dir_ / "code.bundle"; }

  TempDir dir_;
};

TEST_F(ModuleVerdictsCli, PackRecordsAVerdictForEachListedModuleThatPasses) {
  for (const char* method : {"--deflate", "--store"}) {
    SCOPED_TRACE(method);
    const ProcessResult pack =
        tarn_bundle({"pack", out().string(), "--dir", in().string(), method});
    // A module that fails the check is packed all the same, with a note, and no verdict.
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_TRUE(contains(pack.err, "note: " + out().string() + ": entry Broken.dll.bytes: "))
        << pack.err;
    EXPECT_TRUE(contains(pack.err, "the player will refuse it")) << pack.err;
    EXPECT_FALSE(contains(pack.err, "Spool.dll.bytes")) << pack.err;
    // The missing one gets no verdict note; the manifest's own note names it and the empty line.
    EXPECT_FALSE(contains(pack.err, "entry Missing.dll.bytes")) << pack.err;
    EXPECT_TRUE(contains(pack.err, "ModuleList line 3 `Missing.dll.bytes` names no entry"))
        << pack.err;
    EXPECT_TRUE(contains(pack.err, "ModuleList line 4 is empty")) << pack.err;
    EXPECT_TRUE(read_entry(out(), "Broken.dll.bytes").bytes);

    const std::optional<ModuleVerdicts> verdicts = verdicts_of(out());
    ASSERT_TRUE(verdicts);
    EXPECT_EQ(verdicts->check, tarn::image::check_id());
    // Listed and passing only: not the broken one, not the missing one, not the unlisted
    // module, not the manifest or the text file.
    EXPECT_EQ(names_of(*verdicts), (std::vector<std::string>{"Kiln.dll.bytes", "Spool.dll.bytes"}));
    EXPECT_EQ(verdicts->passed.at("Spool.dll.bytes").size, code_set("Spool.dll").size());
    expect_verdicts_match_entries(out(), *verdicts);
  }
}

TEST_F(ModuleVerdictsCli, PackWithoutAModuleListOrWithNoVerdictsRecordsNone) {
  ASSERT_EQ(
      tarn_bundle({"pack", out().string(), "--dir", in().string(), "--no-verdicts"}).exit_code, 0);
  EXPECT_FALSE(read_entry(out(), "ModuleVerdicts").bytes);
  EXPECT_TRUE(read_entry(out(), "ModuleList").bytes);

  // The manifest under another name is no module manifest to pack.
  const ProcessResult pack =
      tarn_bundle({"pack", out().string(), (in() / "ModuleList").string(),
                   (in() / "Spool.dll.bytes").string(), "--name-as", "files", "Spool.dll.bytes"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_FALSE(read_entry(out(), "ModuleVerdicts").bytes);
  // Unless --manifest-name names it.
  const ProcessResult named = tarn_bundle({"pack", out().string(), (in() / "ModuleList").string(),
                                           (in() / "Spool.dll.bytes").string(), "--name-as",
                                           "files", "Spool.dll.bytes", "--manifest-name", "files"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  const std::optional<ModuleVerdicts> verdicts = verdicts_of(out());
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(names_of(*verdicts), (std::vector<std::string>{"Spool.dll.bytes"}));
  EXPECT_EQ(tarn_bundle({"pack", out().string(), "--dir", in().string(), "--no-verdicts",
                         "--manifest-name", "files"})
                .exit_code,
            2);

  const ProcessResult help = tarn_bundle({"pack", "--help"});
  EXPECT_TRUE(contains(help.out, "--no-verdicts")) << help.out;
}

// Only the pack's own check makes verdicts: a ModuleVerdicts file among the inputs, however it
// is given, is never packed as it stands.
TEST_F(ModuleVerdictsCli, AVerdictsFileAmongTheInputsIsReplacedByTheRealOnes) {
  ModuleVerdicts forged;
  forged.check = std::string(tarn::image::check_id());
  const std::string broken = read_file(in() / "Broken.dll.bytes");
  forged.passed["Broken.dll.bytes"] = {broken.size(), 0x12345678};
  forged.passed["Unlisted.dll.bytes"] = {1, 0};
  write_file(in() / "ModuleVerdicts", tarn::image::format_verdicts(forged));
  write_file(dir_ / "forged.txt", tarn::image::format_verdicts(forged));

  const std::vector<std::vector<std::string>> ways = {
      {"--dir", in().string()},
      {(in() / "ModuleList").string(), (in() / "Spool.dll.bytes").string(),
       (in() / "Broken.dll.bytes").string(), (in() / "ModuleVerdicts").string()},
      {(in() / "ModuleList").string(), (in() / "Spool.dll.bytes").string(),
       (in() / "Broken.dll.bytes").string(), (dir_ / "forged.txt").string(), "--name-as",
       "ModuleList", "Spool.dll.bytes", "Broken.dll.bytes", "ModuleVerdicts"},
  };
  for (const std::vector<std::string>& way : ways) {
    SCOPED_TRACE(way.front() + " ... " + way.back());
    std::vector<std::string> args = {"pack", out().string()};
    args.insert(args.end(), way.begin(), way.end());
    const ProcessResult pack = tarn_bundle(args);
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_TRUE(contains(pack.err, "note: " + out().string() +
                                       ": the file given for entry ModuleVerdicts is not packed"))
        << pack.err;
    const std::optional<ModuleVerdicts> verdicts = verdicts_of(out());
    ASSERT_TRUE(verdicts);
    EXPECT_FALSE(verdicts->passed.contains("Broken.dll.bytes"));
    EXPECT_FALSE(verdicts->passed.contains("Unlisted.dll.bytes"));
    EXPECT_TRUE(verdicts->passed.contains("Spool.dll.bytes"));
    expect_verdicts_match_entries(out(), *verdicts);
  }

  // Without a manifest there are no verdicts to make, and the given file is not packed either.
  const ProcessResult no_manifest =
      tarn_bundle({"pack", out().string(), (in() / "Spool.dll.bytes").string(),
                   (in() / "ModuleVerdicts").string()});
  ASSERT_EQ(no_manifest.exit_code, 0) << no_manifest.err;
  EXPECT_TRUE(contains(no_manifest.err, "the file given for entry ModuleVerdicts is not packed"))
      << no_manifest.err;
  EXPECT_FALSE(read_entry(out(), "ModuleVerdicts").bytes);
  EXPECT_TRUE(read_entry(out(), "Spool.dll.bytes").bytes);
}

TEST_F(ModuleVerdictsCli, PackCodeRecordsAVerdictForEveryModule) {
  const fs::path set(TARN_CODE_SET_DIR);
  const ProcessResult pack =
      tarn_bundle({"pack-code", out().string(), (set / "Spool.dll").string(),
                   (set / "Kiln.dll").string(), (set / "old/Quarry.dll").string()});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_FALSE(contains(pack.err, "note:")) << pack.err;
  const std::optional<ModuleVerdicts> verdicts = verdicts_of(out());
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(verdicts->check, tarn::image::check_id());
  EXPECT_EQ(names_of(*verdicts),
            (std::vector<std::string>{"Kiln.dll.bytes", "Quarry.dll.bytes", "Spool.dll.bytes"}));
  expect_verdicts_match_entries(out(), *verdicts);
  // The verdicts are an entry like any other to the bundle's own check.
  const ProcessResult check = tarn_bundle({"check", out().string()});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

// What a user sees with the standard tool: the documented text, whose sizes and CRC-32 fields
// are those unzip lists for the entries.
TEST_F(ModuleVerdictsCli, UnzipPrintsTheDocumentedTextWithTheDirectorysCrcs) {
  ASSERT_EQ(tarn_bundle({"pack", out().string(), "--dir", in().string()}).exit_code, 0);
  // unzip warns about the four lead bytes and exits 1 for that warning.
  const ProcessResult text = run_process({"unzip", "-p", out().string(), "ModuleVerdicts"});
  ASSERT_TRUE(text.exit_code == 0 || text.exit_code == 1) << text.err;
  const std::vector<std::string> lines = lines_of(text.out);
  ASSERT_EQ(lines.size(), 4u) << text.out;
  EXPECT_EQ(lines[0], "tarn module verdicts 1");
  EXPECT_EQ(lines[1], "check " + std::string(tarn::image::check_id()));
  EXPECT_EQ(text.out.back(), '\n');

  // unzip -v: Length Method Size Cmpr Date Time CRC-32 Name.
  const ProcessResult listing = run_process({"unzip", "-v", out().string()});
  ASSERT_TRUE(listing.exit_code == 0 || listing.exit_code == 1) << listing.err;
  const std::regex row(R"(^\s*([0-9]+)\s+\S+\s+[0-9]+\s+\S+\s+\S+\s+\S+\s+([0-9a-f]{8})\s+(.+)$)");
  std::map<std::string, std::pair<std::string, std::string>> listed;  // name → size, crc
  for (const std::string& line : lines_of(listing.out)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) listed[m[3]] = {m[1], m[2]};
  }
  const std::regex pass(R"(^pass ([0-9]+) ([0-9a-f]{8}) (.+)$)");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, pass)) << lines[i];
    ASSERT_TRUE(listed.contains(m[3])) << m[3] << " not listed by unzip:\n" << listing.out;
    EXPECT_EQ(listed[m[3]].first, m[1].str()) << lines[i];
    EXPECT_EQ(listed[m[3]].second, m[2].str()) << lines[i];
  }
  // And unzip's own test of every entry's CRC passes.
  const ProcessResult test = run_process({"unzip", "-tq", out().string()});
  EXPECT_TRUE(contains(test.out, "No errors detected")) << test.out << test.err;
}

// Entries larger than the player reads are packed as before, without a verdict and with a
// note: a listed module over 256 MiB (a sparse file here), a manifest over 1 MiB.
TEST_F(ModuleVerdictsCli, EntriesOverThePlayersCapsArePackedWithoutVerdicts) {
  write_file(in() / "ModuleList", "Spool.dll.bytes\nHuge.dll.bytes\n");
  const fs::path huge = in() / "Huge.dll.bytes";
  write_file(huge, "");
  fs::resize_file(huge, (std::uint64_t{256} << 20) + 1);
  ProcessResult pack = tarn_bundle({"pack", out().string(), (in() / "ModuleList").string(),
                                    (in() / "Spool.dll.bytes").string(), huge.string()});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_TRUE(contains(pack.err,
                       "entry Huge.dll.bytes: it holds 268435457 bytes, more than the "
                       "268435456 a module may hold"))
      << pack.err;
  std::optional<ModuleVerdicts> verdicts = verdicts_of(out());
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(names_of(*verdicts), std::vector<std::string>{"Spool.dll.bytes"});
  fs::remove(huge);

  std::string manifest = "Spool.dll.bytes\n";
  while (manifest.size() <= (1u << 20)) manifest += "Filler.dll.bytes\n";
  write_file(in() / "ModuleList", manifest);
  pack = tarn_bundle({"pack", out().string(), (in() / "ModuleList").string(),
                      (in() / "Spool.dll.bytes").string()});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_TRUE(contains(pack.err, "entry ModuleList: it holds ")) << pack.err;
  EXPECT_TRUE(read_entry(out(), "Spool.dll.bytes").bytes);
  EXPECT_FALSE(read_entry(out(), "ModuleVerdicts").bytes);
}

// The packer reads the manifest's lines as the boot does, so that every module the boot will
// load by a line has its verdict: a byte-order mark names the encoding, any line end ends a
// line.
TEST_F(ModuleVerdictsCli, ManifestLinesAreReadAsTheBootReadsThem) {
  const std::string utf16 = std::string("\xFF\xFE", 2) + [] {
    std::string out;
    for (const char c : std::string("Spool.dll.bytes\r\nKiln.dll.bytes")) out += {c, '\0'};
    return out;
  }();
  const struct {
    const char* what;
    std::string manifest;
  } manifests[] = {
      {"mark and LF", "\xEF\xBB\xBFSpool.dll.bytes\nKiln.dll.bytes\n"},
      {"CR alone", "Spool.dll.bytes\rKiln.dll.bytes\r"},
      {"CR LF, no last line end", "Spool.dll.bytes\r\nKiln.dll.bytes"},
      {"UTF-16 with its mark", utf16},
  };
  for (const auto& m : manifests) {
    SCOPED_TRACE(m.what);
    write_file(in() / "ModuleList", m.manifest);
    const ProcessResult pack =
        tarn_bundle({"pack", out().string(), (in() / "ModuleList").string(),
                     (in() / "Spool.dll.bytes").string(), (in() / "Kiln.dll.bytes").string()});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    const std::optional<ModuleVerdicts> verdicts = verdicts_of(out());
    ASSERT_TRUE(verdicts);
    EXPECT_EQ(names_of(*verdicts), (std::vector<std::string>{"Kiln.dll.bytes", "Spool.dll.bytes"}));
  }
}

// A module file that changes between its check and its packing (same size, so the writer does
// not notice) is packed with a CRC-32 that its verdict does not record: the verdict holds for
// the bytes checked, never for the name.
TEST(ModuleVerdictsEntry, AFileChangedAfterItsCheckIsNotVouchedFor) {
  TempDir dir;
  const fs::path module = dir / "Spool.dll";
  const std::string good = code_set("Spool.dll");
  write_file(module, good);
  const std::string manifest = "Spool.dll.bytes\n";
  std::vector<tarn::tools::BundleEntry> entries = {
      {"ModuleList",
       {reinterpret_cast<const std::byte*>(manifest.data()),
        reinterpret_cast<const std::byte*>(manifest.data()) + manifest.size()}},
      tarn::tools::BundleEntry::from_file("Spool.dll.bytes", module)};
  std::vector<std::string> refused;
  std::optional<tarn::tools::BundleEntry> verdicts =
      tarn::tools::module_verdicts_entry(entries, "ModuleList", refused);
  ASSERT_TRUE(verdicts);
  EXPECT_TRUE(refused.empty());
  std::string changed = good;
  changed.replace(changed.find("BSJB"), 4, "XXXX");
  write_file(module, changed);
  entries.push_back(std::move(*verdicts));
  tarn::tools::write_bundle(dir / "code.bundle", entries, tarn::tools::Compression::store);

  const ReadEntry entry = read_entry(dir / "code.bundle", "Spool.dll.bytes");
  ASSERT_TRUE(entry.bytes && entry.crc32);
  EXPECT_EQ(*entry.bytes, changed);
  const std::optional<ModuleVerdicts> parsed = verdicts_of(dir / "code.bundle");
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->passed.contains("Spool.dll.bytes"));
  EXPECT_EQ(parsed->passed.at("Spool.dll.bytes").size, entry.bytes->size());
  EXPECT_FALSE(parsed->vouches_for("Spool.dll.bytes", entry.bytes->size(), *entry.crc32));
}

}  // namespace
