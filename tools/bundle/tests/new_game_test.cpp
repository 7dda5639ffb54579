// tarn-bundle new-game: the game it writes builds with its own script and boots with the
// real player.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn_bundle_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::bundle_tests::tarn_bundle;
using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

TEST(NewGame, BuildsWithItsOwnScriptAndBootsWithThePlayer) {
  TempDir temp;
  const fs::path game = temp / "games" / "first-game";
  const ProcessResult made = tarn_bundle({"new-game", game.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_TRUE(read_file(game / "app.json").find("\"name\": \"first-game\"") != std::string::npos);

  const ProcessResult built = run_process({"sh", (game / "build.sh").string()});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;

  const ProcessResult run = run_process(
      {TARN_PLAYER_EXE, (game / "package").string(), "--home", (temp / "home").string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "info: B00\ngame: hello from the first scene\n");
  EXPECT_EQ(run.err, "");
}

TEST(NewGame, WritesOnlyIntoANewOrEmptyFolder) {
  TempDir temp;
  write_file(temp / "taken" / "notes.txt", "mine");
  const ProcessResult taken = tarn_bundle({"new-game", (temp / "taken").string()});
  EXPECT_EQ(taken.exit_code, 1);
  EXPECT_NE(taken.err.find((temp / "taken").string()), std::string::npos) << taken.err;
  EXPECT_EQ(read_file(temp / "taken" / "notes.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / "taken"), fs::directory_iterator()), 1);

  // An empty folder is written into, named as "DIR/." as a shell's "." would be.
  fs::create_directory(temp / "empty");
  EXPECT_EQ(tarn_bundle({"new-game", (temp / "empty" / ".").string()}).exit_code, 0);
  EXPECT_TRUE(fs::exists(temp / "empty" / "build.sh"));
  EXPECT_NE(read_file(temp / "empty" / "app.json").find("\"name\": \"empty\""), std::string::npos);

  const ProcessResult bad_name =
      tarn_bundle({"new-game", (temp / "other").string(), "--name", "../escape"});
  EXPECT_EQ(bad_name.exit_code, 2);
  EXPECT_FALSE(fs::exists(temp / "other"));
  // Nothing but the two folders is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

TEST(NewGame, TakesAFolderNameOfAnyLengthTheSystemAllows) {
  TempDir temp;
  // 255 bytes, the most a folder name may hold, with a two-byte character where a shortened
  // name would cut it in half.
  const std::string name = std::string(63, 'g') + "\xC3\xA9" + std::string(190, 'h');
  const ProcessResult made = tarn_bundle({"new-game", (temp / name).string(), "--name", "long"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_TRUE(fs::exists(temp / name / "build.sh"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

}  // namespace
