// What every tarn-bundle command shares: exit status, --version, --help, list --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"
#include "tarn/version.h"
#include "tarn_bundle_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::bundle_tests::tarn_bundle;
using tarn::test_support::contains;
using tarn::test_support::ProcessResult;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

// Each test gets its own instance of this fixture, so the constructor refills a new directory
// every time and nothing one test writes reaches another. It checks with EXPECT because the ASSERT
// macros return from the function they are in, which a constructor cannot do.
class Conventions : public ::testing::Test {
 protected:
  Conventions() {
    write_file(dir_ / "a.txt", "alpha");
    write_file(dir_ / "not.bundle", "no archive here");
    // The sample bundle comes from the tool itself, so a broken pack shows up as a failure in each
    // test of this fixture.
    EXPECT_EQ(tarn_bundle({"pack", path("good.bundle"), path("a.txt")}).exit_code, 0);
    // The key is unencrypted so that the sign rows can use it without giving a password. The
    // keygen row that expects 1 also needs k.key to be there already.
    EXPECT_EQ(tarn_bundle({"keygen", "--unencrypted", "--secret-key", path("k.key"), "--public-key",
                           path("k.pub")})
                  .exit_code,
              0);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

TEST_F(Conventions, ExitStatusIsZeroOneOrTwoForEveryCommand) {
  // The table fixes the meaning of the statuses: 0 for success, 1 when well-formed arguments meet
  // a file or folder that defeats the command, 2 when the command line itself is refused. Rows run
  // from top to bottom in one directory, so order matters: verify finds a signature on good.bundle
  // only because the first sign row made one. The refused release 9007199254740993 is 2^53 + 1,
  // the first positive whole number a double cannot hold.
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"--version"}, 0},
      {{"--help"}, 0},
      {{}, 2},
      {{"no-such-command"}, 2},
      {{"--no-such-option"}, 2},
      // pack
      {{"pack", path("out.bundle"), path("a.txt")}, 0},
      {{"pack", path("out.bundle"), path("missing.txt")}, 1},
      {{"pack", path("out.bundle")}, 2},
      {{"pack", path("out.bundle"), path("a.txt"), "--store", "--deflate"}, 2},
      {{"pack", path("out.bundle"), path("a.txt"), "--lead", "abc"}, 2},
      // pack-code
      {{"pack-code", path("code.bundle"), path("a.txt")}, 1},
      {{"pack-code", path("code.bundle")}, 2},
      {{"pack-code", path("code.bundle"), path("a.txt"), "--frobnicate"}, 2},
      // new-game
      {{"new-game", path("game")}, 0},
      {{"new-game", path("good.bundle")}, 1},  // exists and is not an empty folder
      {{"new-game"}, 2},
      {{"new-game", path("game2"), "--name", "a b"}, 2},
      // list
      {{"list", path("good.bundle")}, 0},
      {{"list", path("good.bundle"), "--json"}, 0},
      {{"list", path("not.bundle")}, 1},
      {{"list"}, 2},
      {{"list", path("good.bundle"), "--crc", "xyz"}, 2},
      // check
      {{"check", path("good.bundle")}, 0},
      {{"check", path("not.bundle")}, 1},
      {{"check"}, 2},
      // keygen
      {{"keygen", "--unencrypted", "--secret-key", path("k.key")}, 1},  // never replaces a key
      {{"keygen"}, 2},
      {{"keygen", "--secret-key", path("new.key"), "--unencrypted", "--password-file", "p"}, 2},
      // sign
      {{"sign", path("good.bundle"), "--secret-key", path("k.key"), "--app-version", "1",
        "--release", "1"},
       0},
      {{"sign", path("good.bundle"), "--secret-key", path("missing.key"), "--app-version", "1",
        "--release", "1"},
       1},
      {{"sign", path("good.bundle")}, 2},
      {{"sign", path("good.bundle"), "--secret-key", path("k.key"), "--release", "1"}, 2},
      {{"sign", path("good.bundle"), "--secret-key", path("k.key"), "--app-version", "1",
        "--release", "9007199254740993"},
       2},
      {{"sign", path("good.bundle"), "--secret-key", path("k.key"), "--app-version", "1",
        "--release", "-1"},
       2},
      // verify
      {{"verify", path("good.bundle"), "--public-key-file", path("k.pub")}, 0},
      {{"verify", path("a.txt"), "--public-key-file", path("k.pub")}, 1},
      {{"verify", path("good.bundle")}, 2},
      {{"verify"}, 2},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    // The joined arguments appear in any failure below, which tells the rows apart.
    SCOPED_TRACE(line);
    const ProcessResult r = tarn_bundle(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.exit_code != 0) {
      EXPECT_FALSE(r.err.empty() && r.out.empty());  // a failed verification says so on stdout
    }
  }
}

TEST_F(Conventions, EveryCommandHasHelpAndTheToolHasAVersion) {
  // This list is written by hand, so a new command is covered only once it is added here.
  for (const char* command :
       {"pack", "pack-code", "new-game", "list", "check", "keygen", "sign", "verify"}) {
    SCOPED_TRACE(command);
    const ProcessResult r = tarn_bundle({command, "--help"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Usage:")) << r.out;
  }
  const ProcessResult version = tarn_bundle({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // The whole output is compared, so an extra line or a missing line end fails too.
  EXPECT_EQ(version.out, std::string("tarn-bundle ") + TARN_VERSION + "\n");
}

TEST_F(Conventions, ListJsonIsReadByJq) {
  write_file(dir_ / "in" / "b.bin", std::string(3000, 'b'));
  write_file(dir_ / "in" / "sub" / "\"quoted\" \\ name.txt", "q");
  ASSERT_EQ(tarn_bundle({"pack", path("many.bundle"), "--dir", path("in")}).exit_code, 0);
  const ProcessResult list = tarn_bundle({"list", path("many.bundle"), "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  write_file(dir_ / "list.json", list.out);
  // With -r jq prints strings decoded, so the name comes back with plain quotes and a backslash
  // only if list escaped it properly.
  const ProcessResult jq =
      run_process({TARN_JQ, "-r", ".entries[] | \"\\(.name)|\\(.size)|\\(.method)|\\(.encrypted)\"",
                   path("list.json")});
  ASSERT_EQ(jq.exit_code, 0) << jq.err << list.out;
  // Sizes are those of the unpacked data: 3000 for b.bin even though it is deflated, and 1 for the
  // file holding q.
  EXPECT_EQ(jq.out, "b.bin|3000|deflate|false\nsub/\"quoted\" \\ name.txt|1|deflate|false\n");
  // The bundle field repeats the path as it was given on the command line.
  const ProcessResult bundle = run_process({TARN_JQ, "-r", ".bundle", path("list.json")});
  EXPECT_EQ(bundle.out, path("many.bundle") + "\n");
}

}  // namespace
