// tarn-bundle new-game: the game it writes builds with its own script, boots with the real
// player and takes signed hot updates.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

  // The publisher's key: its public half is a resource of the package, its secret half is
  // readable by its owner only and stays outside the package.
  EXPECT_EQ(read_file(game / "package" / "resources" / "CodeSigningKey.txt"),
            read_file(game / "resources" / "CodeSigningKey.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((game / "keys" / "publisher.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game / "package")) {
    EXPECT_NE(entry.path().filename(), "publisher.key") << entry.path();
  }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The loop the game is made for: ship it, change its code, ship the change as a signed update,
// and see a broken update set aside and the shipped game run again.
TEST(NewGame, ShipsAnUpdateAndRollsBackABrokenOne) {
  TempDir temp;
  const fs::path game = temp / "loop";
  const fs::path home = temp / "home";
  ASSERT_EQ(tarn_bundle({"new-game", game.string()}).exit_code, 0);
  const std::string script = (game / "build.sh").string();
  const ProcessResult early = run_process({"sh", script, "update", "1"});
  EXPECT_EQ(early.exit_code, 1);
  EXPECT_NE(early.err.find("build the package first"), std::string::npos) << early.err;
  ASSERT_EQ(run_process({"sh", script}).exit_code, 0);
  const auto play = [&] {
    return run_process({TARN_PLAYER_EXE, (game / "package").string(), "--home", home.string()});
  };
  const std::string shipped = "info: B00\ngame: hello from the first scene\n";
  EXPECT_EQ(play().out, shipped);

  // Built, signed and shipped as the script says.
  const fs::path source = game / "src" / "Game" / "Welcome.cs";
  const std::string code = read_file(source);
  write_file(source, replaced(code, "from the first scene", "from update 1"));
  const ProcessResult update = run_process({"sh", script, "update", "1"});
  ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
  EXPECT_NE(update.out.find("it goes into files/ under the player's home"), std::string::npos)
      << update.out;
  const auto ship = [&] {
    for (const fs::directory_entry& file :
         fs::directory_iterator(game / "build" / "update" / "files")) {
      fs::copy_file(file.path(), home / "files" / file.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  };
  // What the script gives to ship is the bundle and its signature, nothing else.
  for (const fs::directory_entry& file :
       fs::directory_iterator(game / "build" / "update" / "files")) {
    EXPECT_EQ(file.path().filename().string().rfind("code.bundle", 0), 0u) << file.path();
  }
  ship();
  const ProcessResult updated = play();
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, "info: B00\ngame: hello from update 1\n");

  // An update that ends the process before its first scene has started: after two such starts
  // the third sets it aside and runs the code the package shipped.
  write_file(source,
             replaced(code, "Console.WriteLine(", "Environment.Exit(3); Console.WriteLine("));
  ASSERT_EQ(run_process({"sh", script, "update", "2"}).exit_code, 0);
  ship();
  for (int start = 1; start <= 2; ++start) {
    const ProcessResult dying = play();
    EXPECT_EQ(dying.exit_code, 3) << "start " << start << ": " << dying.err;
    EXPECT_EQ(dying.out, "info: B00\n") << "start " << start;
  }
  const ProcessResult rolled_back = play();
  EXPECT_EQ(rolled_back.exit_code, 0) << rolled_back.err;
  EXPECT_EQ(rolled_back.out, shipped);
  EXPECT_FALSE(fs::exists(home / "files" / "code.bundle"));
  const fs::path slot = home / "files" / "hot-update" / "set-aside" / "code.bundle" / "1";
  EXPECT_NE(read_file(slot / "reason.txt").find("crashing"), std::string::npos);
  EXPECT_TRUE(fs::exists(slot / "code.bundle.digests.minisig"));

  // A release that is not a whole number is refused before anything is built.
  const ProcessResult bad = run_process({"sh", script, "update", "next"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("'next'"), std::string::npos) << bad.err;
}

// Every resource reaches the package: a WritePath added by hand moves the write root, and the
// update script says so.
TEST(NewGame, AnUpdateGoesUnderTheWritePathTheResourcesName) {
  TempDir temp;
  const fs::path game = temp / "rooted";
  const fs::path home = temp / "home";
  ASSERT_EQ(tarn_bundle({"new-game", game.string()}).exit_code, 0);
  write_file(game / "resources" / "WritePath.txt", "updates");
  const std::string script = (game / "build.sh").string();
  ASSERT_EQ(run_process({"sh", script}).exit_code, 0);
  const fs::path source = game / "src" / "Game" / "Welcome.cs";
  write_file(source, replaced(read_file(source), "from the first scene", "from the write path"));
  const ProcessResult update = run_process({"sh", script, "update", "4"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(update.out.find("it goes into files/updates/ under the player's home"),
            std::string::npos)
      << update.out;
  fs::create_directories(home / "files" / "updates");
  for (const fs::directory_entry& file :
       fs::directory_iterator(game / "build" / "update" / "files")) {
    fs::copy_file(file.path(), home / "files" / "updates" / file.path().filename());
  }
  const ProcessResult run =
      run_process({TARN_PLAYER_EXE, (game / "package").string(), "--home", home.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "info: B00\ngame: hello from the write path\n");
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
