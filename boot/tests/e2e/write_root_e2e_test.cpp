// Whole starts of the player with "WritePath" texts of every shape: where the write root ends
// up, and that the version reset and the code bundle's lookup go there, and nowhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "expected_lines.h"
#include "fixture_package.h"
#include "player_run.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::vector<std::string> kResetTargets = {"_files.txt", "AssetBundle", "BinaryFile", "Logo"};

struct WriteRootCase {
  const char* label;
  std::string text;  // the "WritePath" resource's bytes
  // The folder below the data directory that is the write root on disk; empty: the data
  // directory itself (the text is ignored, or names it).
  std::string root;
};
void PrintTo(const WriteRootCase& c, std::ostream* os) {
  *os << c.label;
}

class WriteRootText : public ::testing::TestWithParam<WriteRootCase> {};

// Reset targets and a signed code bundle of its own (only Main) in the expected root, and the
// same targets with a bundle of other modules in the data directory: which modules load shows
// where the lookup went, what is left shows where the reset went.
TEST_P(WriteRootText, ResetAndBundleLookupFollowTheRoot) {
  const WriteRootCase& c = GetParam();
  FixturePackage p;
  p.set_resource("WritePath", c.text);
  const stdfs::path root = c.root.empty() ? p.data_dir() : p.data_dir() / c.root;
  seed_reset_targets(p.data_dir());
  seed_reset_targets(root);
  FixturePackage::write_code_bundle(root / "code.bundle", "Main.dll\n");
  p.sign(root / "code.bundle");
  if (!c.root.empty()) {
    FixturePackage::write_code_bundle(p.data_dir() / "code.bundle", "GamePlay.dll\n");
    p.sign(p.data_dir() / "code.bundle");
  }

  const PlayerRun run = run_player(p);
  EXPECT_THAT(run.out, ElementsAreArray(Lines{"info: B00", "scene: Game"} + modules({"Main"})))
      << "standard error:\n"
      << run.err;
  EXPECT_EQ(run.exit_code, 0);
  for (const std::string& target : kResetTargets) {
    EXPECT_FALSE(stdfs::exists(root / target)) << target << " was not reset under " << root;
    if (!c.root.empty()) {
      EXPECT_TRUE(stdfs::exists(p.data_dir() / target)) << target << " beside the root went";
    }
  }
  EXPECT_TRUE(stdfs::exists(root / "keep.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    WritePath, WriteRootText,
    ::testing::Values(
        WriteRootCase{"trailingSeparator", "a/", "a"},
        WriteRootCase{"leadingSeparator", "/abs", "abs"},
        WriteRootCase{"emptyComponent", "a//b", "a/b"}, WriteRootCase{"dotFirst", "./x", "x"},
        WriteRootCase{"onlySeparators", "//", ""},
        // Refused: the write root is the data directory.
        WriteRootCase{"dotDot", "..", ""}, WriteRootCase{"dotDotBelow", "a/../..", ""},
        WriteRootCase{"dotDotLast", "a/..", ""}, WriteRootCase{"nul", std::string("a\0b", 3), ""},
        WriteRootCase{"veryLong", std::string(4096, 'x'), ""},
        WriteRootCase{"units19", "abcdefghijklmnopqrs", "abcdefghijklmnopqrs"},
        WriteRootCase{"unicode", "sp\u00e4ter/\u6e38\u620f\U0001F600",
                      "sp\u00e4ter/\u6e38\u620f\U0001F600"},
        WriteRootCase{"invalidUtf8", "a\xff", "a\xef\xbf\xbd"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A link placed where the joined path leads (its plain form, whatever the text's spelling) is
// an entry in the way, never the way: the start runs from the read root, and nothing in the
// link's target is reset.
TEST(WriteRootText, LinkAtTheJoinedPathIsNeverFollowed) {
  for (const char* text : {"game/", "/game", "./game", "up//game"}) {
    SCOPED_TRACE(text);
    FixturePackage p;
    p.set_resource("WritePath", text);
    const stdfs::path target = p.home().parent_path() / "elsewhere";
    seed_reset_targets(target);
    const std::string way = std::string(text).starts_with("up") ? "up/game" : "game";
    stdfs::create_directories((p.data_dir() / way).parent_path());
    stdfs::create_directory_symlink(target, p.data_dir() / way);

    const PlayerRun run = run_player(p);
    ASSERT_FALSE(run.out.empty()) << run.err;
    EXPECT_THAT(run.out.front(), AllOf(StartsWith("error: boot: the write root cannot "),
                                       HasSubstr("symbolic link"), HasSubstr("read root only")))
        << run.err;
    EXPECT_TRUE(stdfs::is_symlink(p.data_dir() / way));
    EXPECT_EQ(tree(target), seeded_all()) << "the link's target changed";
  }
}

}  // namespace
}  // namespace tarn::boot::testing
