// tarn-reftype-gen as a command: what it writes, and that a refused catalogue writes nothing.
#include <gtest/gtest.h>

#include "csharp_writer.h"
#include "mini_catalogue.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/version.h"

namespace tarn::reftype_gen::test {
namespace {

using test_support::read_file;
using test_support::run_process;
using test_support::TempDir;
using test_support::write_file;

const std::string kExe = TARN_REFTYPE_GEN_EXE;

TEST(GeneratorCommand, HelpDescribesTheOptions) {
  const auto r = run_process({kExe, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--output"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--list"), std::string::npos) << r.out;
}

TEST(GeneratorCommand, VersionComesFromTheProject) {
  const auto r = run_process({kExe, "--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string("tarn-reftype-gen ") + TARN_VERSION + "\n");
}

TEST(GeneratorCommand, WritesTheClassAndListsTheEntries) {
  TempDir dir;
  write_file(dir / "base.txt", kBase);
  write_file(dir / "families.txt", "family System.Action<> single = 2\n+ int\n+ E.Color\n");
  const auto out = dir / "HlrGenType.cs";
  const auto r = run_process({kExe, "--output", out.string(), (dir / "base.txt").string(),
                              (dir / "families.txt").string(), "--list", "type1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "System.Action<E.Color>\nSystem.Action<System.Int32>\n");
  Catalogue c;
  read_catalogue_text(c, "base.txt", kBase);
  read_catalogue_text(c, "families.txt", "family System.Action<> single = 2\n+ int\n+ E.Color\n");
  EXPECT_EQ(read_file(out), write_hlr_gen_type(build_registry(c)));
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(GeneratorCommand, ARefusedCatalogueLeavesTheOutputAlone) {
  TempDir dir;
  write_file(dir / "base.txt", kBase);
  write_file(dir / "bad.txt", "family System.Action<> full = 8\nexpect type2 count 1\n");
  const auto out = dir / "HlrGenType.cs";
  write_file(out, "previous");
  const auto r = run_process(
      {kExe, "--output", out.string(), (dir / "base.txt").string(), (dir / "bad.txt").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find((dir / "bad.txt").string() +
                       ":1: family System.Action<>: 9 entries, the catalogue states 8"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("type2 count: 23, expected 1"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(out), "previous");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(GeneratorCommand, BadArgumentsAreRefused) {
  TempDir dir;
  write_file(dir / "base.txt", kBase);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {{(dir / "base.txt").string()}, 2, "give --output or --list"},
      {{"--output", (dir / "x.cs").string(), (dir / "nope.txt").string()},
       1,
       (dir / "nope.txt").string()},
      {{"--output", (dir / "no-such-folder" / "x.cs").string(), (dir / "base.txt").string()},
       1,
       "does not exist"},
      {{"--list", "type3", (dir / "base.txt").string()}, 105, "type3"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kExe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_process(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.front() << "\n" << r.err;
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err << r.out;
  }
}

}  // namespace
}  // namespace tarn::reftype_gen::test
