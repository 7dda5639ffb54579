// The packer's output: read back by the engine and by the standard unzip tool.
#include "tarn/tools/bundle_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tarn/engine/bundle.h"
#include "tarn/engine/text.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::tools {

// Names the compression in test names and failure output.
static void PrintTo(Compression compression, std::ostream* out) {
  *out << (compression == Compression::store ? "store" : "deflate");
}

namespace {

namespace fs = std::filesystem;
using test_support::bytes_of;
using test_support::read_file;
using test_support::run_process;
using test_support::TempDir;
using test_support::write_file;

// The fixed seed makes equal sizes give equal bytes, so a test can call this again to get the
// expected content instead of keeping a copy. Bytes this random hardly compress, which gives
// deflate a hard case.
std::string noise(std::size_t size) {
  std::mt19937 random(5);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFFu);
  return bytes;
}

// The set mixes short text, an entry with no bytes, a nested path with incompressible data, and a
// non-ASCII UTF-8 name whose content is one repeated letter and compresses very well.
std::vector<BundleEntry> sample_entries() {
  return {{"manifest.txt", bytes_of("a.dll\nb.dll\n")},
          {"empty", {}},
          {"dir/nested/noise.bin", bytes_of(noise(100000))},
          {"text/\xC3\xBCml\xC3\xA4ut \xE5\x90\x8D.txt", bytes_of(std::string(5000, 'z'))}};
}

// Files in `dir` other than the ones named: leftovers of a write.
std::vector<std::string> other_files(const fs::path& dir,
                                     const std::vector<std::string>& expected) {
  // Only the directory's own level is listed; a leftover inside a subdirectory would not show up
  // here.
  std::vector<std::string> others;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

// Each test runs once for each compression, and GoogleTest builds a new fixture for each run, so
// no two runs share a directory.
class BundleWriterTest : public ::testing::TestWithParam<Compression> {
 protected:
  TempDir dir_;
};

TEST_P(BundleWriterTest, TheEngineReadsBackEveryEntryInOrder) {
  const fs::path out = dir_ / "out.bundle";
  const std::vector<BundleEntry> entries = sample_entries();
  write_bundle(out, entries, GetParam());

  const std::shared_ptr<engine::Bundle> bundle =
      engine::Bundle::open(engine::from_utf8(out.string()), 4, 0);
  // These checks are fatal because the lines after them dereference the pointer or index infos by
  // the positions of entries.
  ASSERT_NE(bundle, nullptr);
  const std::vector<engine::BundleEntryInfo> infos = bundle->entries();
  ASSERT_EQ(infos.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(engine::to_utf8(infos[i].name), entries[i].name);
    EXPECT_EQ(infos[i].size, entries[i].data.size());
    // In the ZIP format method 0 is stored and 8 is deflated. The empty entry is left out, so the
    // test does not fix which method is used when there is nothing to compress.
    if (!entries[i].data.empty()) {
      EXPECT_EQ(infos[i].method, GetParam() == Compression::store ? 0 : 8);
    }
    const std::shared_ptr<engine::TextResource> resource =
        bundle->load_text(engine::from_utf8(entries[i].name));
    ASSERT_NE(resource, nullptr);
    ASSERT_TRUE(resource->bytes().has_value());
    // Comparing the loaded bytes with the input covers the whole round trip, beyond the sizes and
    // methods the directory reports.
    EXPECT_EQ(*resource->bytes(), entries[i].data);
  }
}

TEST_P(BundleWriterTest, TheStandardUnzipListsAndExtractsIt) {
  const fs::path out = dir_ / "out.bundle";
  const std::vector<BundleEntry> entries = sample_entries();
  write_bundle(out, entries, GetParam());

  // unzip warns about the lead ("extra bytes at beginning") with exit code 1, and goes on.
  const test_support::ProcessResult list = run_process({"unzip", "-l", out.string()});
  EXPECT_TRUE(list.exit_code == 0 || list.exit_code == 1) << list.err;
  for (const BundleEntry& entry : entries)
    EXPECT_NE(list.out.find(entry.name), std::string::npos) << entry.name;

  // With -p, unzip writes just the member's content to standard output, so the output can be
  // compared directly with a second call of noise.
  const test_support::ProcessResult extract =
      run_process({"unzip", "-p", out.string(), "dir/nested/noise.bin"});
  EXPECT_TRUE(extract.exit_code == 0 || extract.exit_code == 1) << extract.err;
  EXPECT_EQ(extract.out, noise(100000));
}

INSTANTIATE_TEST_SUITE_P(Compressions, BundleWriterTest,
                         ::testing::Values(Compression::store, Compression::deflate),
                         [](const ::testing::TestParamInfo<Compression>& param) {
                           // GoogleTest requires these suffixes to be unique and made of letters,
                           // digits or underscores.
                           return std::string(param.param == Compression::store ? "store"
                                                                                : "deflate");
                         });

// Checks that a given lead and the default one both sit directly before the archive, and that the
// engine still opens a bundle whose lead is not the default.
TEST(BundleWriter, WritesTheLeadBytesBeforeTheArchive) {
  TempDir dir;
  const std::array<std::byte, 4> lead = {std::byte{0x00}, std::byte{0xFF}, std::byte{'a'},
                                         std::byte{0x7F}};
  write_bundle(dir / "custom", sample_entries(), Compression::deflate, lead);
  write_bundle(dir / "default", sample_entries(), Compression::deflate);
  // Six characters are the four lead bytes plus "PK", which starts a ZIP record. The explicit
  // length is needed because the first byte is NUL, and the literal is split so that the "a" is
  // not read as another hex digit of \xFF.
  EXPECT_EQ(read_file(dir / "custom").substr(0, 6), std::string("\x00\xFF"
                                                                "a\x7FPK",
                                                                6));
  EXPECT_EQ(read_file(dir / "default").substr(0, 6), "TRN1PK");
  EXPECT_NE(engine::Bundle::open(engine::from_utf8((dir / "custom").string()), 4, 0), nullptr);
}

TEST(BundleWriter, TheSameEntriesPackToTheSameBytes) {
  TempDir dir;
  write_bundle(dir / "one", sample_entries(), Compression::deflate);
  write_bundle(dir / "two", sample_entries(), Compression::deflate);
  // This holds only if nothing that varies between calls, such as the output's name, gets into the
  // file. The input is equal both times because noise is seeded.
  EXPECT_EQ(read_file(dir / "one"), read_file(dir / "two"));
}

TEST(BundleWriter, ReplacesAnExistingFileWholeAndLeavesNothingBeside) {
  TempDir dir;
  // The old content is much longer than the new bundle, so writing over it without truncating
  // would leave a long tail of "o" bytes.
  write_file(dir / "out.bundle", std::string(100000, 'o'));
  write_bundle(dir / "out.bundle", {{{"only", bytes_of("x")}}}, Compression::store);
  EXPECT_EQ(engine::Bundle::open(engine::from_utf8((dir / "out.bundle").string()), 4, 0)->names(),
            std::vector<engine::Text>{u"only"});
  EXPECT_EQ(other_files(dir.path(), {"out.bundle"}), std::vector<std::string>{});
}

TEST(BundleWriter, RefusesBadEntryNamesAndLeavesTheTargetAlone) {
  TempDir dir;
  const fs::path out = dir / "out.bundle";
  write_file(out, "the previous bundle");
  // Each reason is a fragment the fault's message must contain. The NUL case passes its length, as
  // the string would otherwise end at "a". The 70000-character name exceeds the 65535 that ZIP's
  // 16-bit length field can hold, and the repeated name has another between its two uses, so
  // comparing neighbours in the given order would miss it.
  const struct {
    std::vector<std::string> names;
    const char* reason;
  } cases[] = {
      {{""}, "empty"},
      {{std::string("a\0b", 3)}, "NUL"},
      {{"/etc/passwd"}, "absolute"},
      {{"dir/"}, "ends with '/'"},
      {{"../up"}, "\"..\""},
      {{"a/../../b"}, "\"..\""},
      {{"bad\xFF\xFEutf8"}, "UTF-8"},
      {{std::string(70000, 'n')}, "65535"},
      {{"same", "other", "same"}, "appears twice"},
  };
  // The target is written once before the loop, so every case also depends on the earlier ones
  // having left it intact.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<BundleEntry> entries;
    for (const std::string& name : c.names) entries.push_back({name, bytes_of("data")});
    // The fault is caught by hand because its text is checked too. ADD_FAILURE does not end the
    // test, so the remaining cases still run when one raises no fault.
    try {
      write_bundle(out, entries, Compression::deflate);
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      const std::string message = fault.what();
      EXPECT_NE(message.find(out.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    EXPECT_EQ(read_file(out), "the previous bundle");
  }
  // Checked once after all the cases, this catches a temporary file left beside the target by any
  // of them.
  EXPECT_EQ(other_files(dir.path(), {"out.bundle"}), std::vector<std::string>{});
}

TEST(BundleWriter, AnUnwritableTargetIsAFaultNamingIt) {
  TempDir dir;
  fs::create_directory(dir / "a_directory");
  // One target lies in a directory that does not exist, the other is itself a directory. Both must
  // fail with a fault that names the target's path.
  for (const fs::path& out : {dir / "missing_dir" / "out.bundle", dir / "a_directory"}) {
    SCOPED_TRACE(out.string());
    try {
      write_bundle(out, sample_entries(), Compression::store);
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      EXPECT_NE(std::string(fault.what()).find(out.string()), std::string::npos) << fault.what();
    }
  }
  // Besides leftovers, this shows that the missing parent directory was not created along the way.
  EXPECT_EQ(other_files(dir.path(), {"a_directory"}), std::vector<std::string>{});
  // The listing above does not look inside a_directory, so its content needs a check of its own.
  EXPECT_TRUE(fs::is_empty(dir / "a_directory"));
}

}  // namespace
}  // namespace tarn::tools
