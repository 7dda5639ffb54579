// tarn-bundle, run as a program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"
#include "tarn_bundle_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::bundle_tests::tarn_bundle;
using tarn::test_support::contains;
using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

class TarnBundleCli : public ::testing::Test {
 protected:
  TarnBundleCli() {
    write_file(dir_ / "in" / "manifest.txt", "a.dll\n");
    write_file(dir_ / "in" / "code" / "a.dll", std::string(4000, 'A'));
    write_file(dir_ / "in" / "empty", "");
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
};

TEST_F(TarnBundleCli, EveryCommandHasHelp) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"pack", "--help"},
                                               {"list", "--help"},
                                               {"check", "--help"}}) {
    SCOPED_TRACE(args.front());
    const ProcessResult result = tarn_bundle(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "Usage:")) << result.out;
  }
}

TEST_F(TarnBundleCli, PacksFilesUnderTheirNamesThenListsAndChecksThem) {
  const std::string out = path("files.bundle");
  const ProcessResult pack =
      tarn_bundle({"pack", out, path("in/manifest.txt"), path("in/code/a.dll"), path("in/empty"),
                   "--name-as", "boot.manifest", "code/a.dll", "e"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(read_file(out).substr(0, 4), "TRN1");

  const ProcessResult list = tarn_bundle({"list", out});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(contains(list.out, "boot.manifest")) << list.out;
  EXPECT_TRUE(contains(list.out, "4000")) << list.out;
  EXPECT_TRUE(contains(list.out, "deflate")) << list.out;
  EXPECT_TRUE(contains(list.out, "3 entries")) << list.out;

  const ProcessResult check = tarn_bundle({"check", out});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_TRUE(contains(check.out, "3 entries, 0 unreadable")) << check.out;

  // Without --name-as each file goes under its own file name.
  ASSERT_EQ(tarn_bundle({"pack", path("plain.bundle"), path("in/code/a.dll")}).exit_code, 0);
  EXPECT_TRUE(contains(tarn_bundle({"list", path("plain.bundle")}).out, " a.dll"));
}

TEST_F(TarnBundleCli, PacksADirectoryTreeStoredWithAChosenLead) {
  const std::string out = path("dir.bundle");
  const ProcessResult pack =
      tarn_bundle({"pack", out, "--dir", path("in"), "--store", "--lead", "ABCD"});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(read_file(out).substr(0, 4), "ABCD");
  const ProcessResult list = tarn_bundle({"list", out});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(contains(list.out, "code/a.dll")) << list.out;
  EXPECT_TRUE(contains(list.out, "store")) << list.out;
  EXPECT_FALSE(contains(list.out, "deflate")) << list.out;

  const ProcessResult unzip = run_process({"unzip", "-l", out});
  EXPECT_TRUE(unzip.exit_code == 0 || unzip.exit_code == 1) << unzip.err;
  EXPECT_TRUE(contains(unzip.out, "code/a.dll")) << unzip.out;
}

TEST_F(TarnBundleCli, CheckNamesUnreadableEntriesAndFails) {
  const std::string out = path("damaged.bundle");
  ASSERT_EQ(tarn_bundle({"pack", out, path("in/code/a.dll"), path("in/manifest.txt"), "--store"})
                .exit_code,
            0);
  std::string bytes = read_file(out);
  const std::size_t data = bytes.find(std::string(100, 'A'));
  ASSERT_NE(data, std::string::npos);
  bytes[data + 50] = 'B';  // the stored data no longer matches its CRC
  write_file(out, bytes);

  const ProcessResult check = tarn_bundle({"check", out});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_TRUE(contains(check.err, out)) << check.err;
  EXPECT_TRUE(contains(check.err, "\"a.dll\" is unreadable")) << check.err;
  EXPECT_FALSE(contains(check.err, "manifest.txt")) << check.err;
  EXPECT_TRUE(contains(check.out, "2 entries, 1 unreadable")) << check.out;
}

TEST_F(TarnBundleCli, ListAndCheckTakeTheOffsetAndTheExpectedCrc) {
  // A plain ZIP from the zip tool: its archive starts at byte 0.
  const std::string zip = path("plain.zip");
  ASSERT_EQ(run_process({"zip", "-q", "-j", zip, path("in/manifest.txt")}).exit_code, 0);
  EXPECT_EQ(tarn_bundle({"check", zip, "--offset", "0"}).exit_code, 0);
  EXPECT_NE(tarn_bundle({"check", zip}).exit_code, 0);  // no archive at byte 4

  const ProcessResult gzip = run_process({"gzip", "-c", "-n", zip});
  ASSERT_EQ(gzip.exit_code, 0);
  char crc[9];
  const auto byte = [&](std::size_t back) {
    return static_cast<unsigned>(static_cast<unsigned char>(gzip.out[gzip.out.size() - back]));
  };
  std::snprintf(crc, sizeof crc, "%02x%02x%02x%02x", byte(5), byte(6), byte(7), byte(8));
  EXPECT_EQ(tarn_bundle({"list", zip, "--offset", "0", "--crc", crc}).exit_code, 0);
  const ProcessResult wrong = tarn_bundle({"list", zip, "--offset", "0", "--crc", "1234abcd"});
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_TRUE(contains(wrong.err, "CRC-32")) << wrong.err;
}

TEST_F(TarnBundleCli, ErrorsAreOneLineNamingTheProblem) {
  write_file(dir_ / "not_a_bundle", "just text");
  write_file(dir_ / "keep.bundle", "previous content");
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"list", path("missing.bundle")}, path("missing.bundle")},
      {{"check", path("not_a_bundle")}, path("not_a_bundle")},
      {{"check", path("in")}, "not a regular file"},
      {{"pack", path("keep.bundle"), path("in/no_such_file")}, path("in/no_such_file")},
      {{"pack", path("keep.bundle"), "--dir", path("in/no_such_dir")}, path("in/no_such_dir")},
      {{"pack", path("keep.bundle"), path("in/empty"), "--dir", path("in")}, "excludes"},
      {{"pack", path("keep.bundle"), path("in/empty"), "--name-as", "a", "b"}, "--name-as"},
      {{"pack", path("keep.bundle"), path("in/empty"), "--name-as", "../escape"}, "\"..\""},
      {{"pack", path("keep.bundle"), path("in/empty"), "--lead", "abc"}, "four bytes"},
      {{"pack", path("keep.bundle"), path("in/empty"), "--store", "--deflate"}, "excludes"},
      {{"pack", path("keep.bundle")}, "FILE"},
      {{"list", path("keep.bundle"), "--crc", "xyz"}, "--crc"},
      {{"unpack", path("keep.bundle")}, "unpack"},
      {{}, "subcommand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front() + " " + c.expected);
    const ProcessResult result = tarn_bundle(c.args);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(contains(result.err, c.expected)) << result.err;
  }
  EXPECT_EQ(read_file(dir_ / "keep.bundle"), "previous content");
}

TEST_F(TarnBundleCli, PackStreamsALargeFileThatUnzipThenTests) {
  // A sparse 96 MiB file: cheap to make, and far larger than anything the packer buffers.
  const fs::path big = dir_ / "in" / "big.bin";
  {
    std::FILE* file = std::fopen(big.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, 96L << 20, SEEK_SET), 0);
    ASSERT_EQ(std::fputc('!', file), '!');
    ASSERT_EQ(std::fclose(file), 0);
  }
  const ProcessResult pack =
      tarn_bundle({"pack", path("big.bundle"), big.string(), path("in/empty")});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(pack.err, "");  // no progress line when standard error is not a terminal
  const ProcessResult unzip = run_process({"unzip", "-tq", path("big.bundle")});
  EXPECT_TRUE(contains(unzip.out, "No errors detected")) << unzip.out << unzip.err;
  const ProcessResult list = tarn_bundle({"list", path("big.bundle")});
  EXPECT_TRUE(contains(list.out, std::to_string((96 << 20) + 1) + " ")) << list.out;
}

TEST_F(TarnBundleCli, PackRefusesAFifoOrAFileThatChangesAndKeepsTheOldBundle) {
  const fs::path fifo = dir_ / "in" / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_file(dir_ / "keep.bundle", "previous content");
  const ProcessResult pack =
      tarn_bundle({"pack", path("keep.bundle"), path("in/empty"), fifo.string()});
  EXPECT_EQ(pack.exit_code, 1);
  EXPECT_TRUE(contains(pack.err, fifo.string() + ": not a regular file")) << pack.err;
  EXPECT_EQ(read_file(dir_ / "keep.bundle"), "previous content");
  // A file whose size is not what it says (procfs declares 0 and yields more) is refused
  // rather than packed with other bytes than its entry records.
  const ProcessResult changing = tarn_bundle({"pack", path("keep.bundle"), "/proc/self/status"});
  EXPECT_EQ(changing.exit_code, 1);
  EXPECT_TRUE(contains(changing.err, "/proc/self/status: changed size while it was packed"))
      << changing.err;
  EXPECT_EQ(read_file(dir_ / "keep.bundle"), "previous content");
  // In a folder, anything but a regular file is left out.
  ASSERT_EQ(tarn_bundle({"pack", path("dir.bundle"), "--dir", path("in")}).exit_code, 0);
  EXPECT_FALSE(contains(tarn_bundle({"list", path("dir.bundle")}).out, "fifo"));
}

}  // namespace
