// tarn-player status on a home as starts leave it, with the real player: shipped code, a signed
// update, a stale copy, a refused copy, an update that ends the process on trial. And the
// notice a start writes when an update loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_package.h"
#include "player_run.h"
#include "tarn/signing/signing.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/text.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Status {
  int exit_code = -1;
  std::string text;
  nlohmann::json json;
};

Status status_of(const FixturePackage& package) {
  const std::vector<std::string> base = {TARN_PLAYER_EXE, "status", package.package().string(),
                                         "--home", package.home().string()};
  Status status;
  const test_support::ProcessResult text = test_support::run_process(base);
  status.exit_code = text.exit_code;
  status.text = text.out;
  std::vector<std::string> json_args = base;
  json_args.push_back("--json");
  const test_support::ProcessResult json = test_support::run_process(json_args);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  status.json = nlohmann::json::parse(json.out, nullptr, false);
  EXPECT_FALSE(status.json.is_discarded()) << json.out;
  return status;
}

std::string digest_hex(const stdfs::path& file) {
  const std::string bytes = test_support::read_file(file);
  const signing::Digest digest =
      signing::digest(std::as_bytes(std::span(bytes.data(), bytes.size())));
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

stdfs::path update_file(const FixturePackage& p) {
  return p.data_dir() / "code.bundle";
}

TEST(Status, ShowsWhatEachStartLeftInTheHome) {
  FixturePackage package;

  // Before any start: nothing stored, nothing recorded.
  Status before = status_of(package);
  EXPECT_EQ(before.exit_code, 0);
  EXPECT_THAT(before.text, HasSubstr("app version \"1.0.0\""));
  EXPECT_THAT(before.text, HasSubstr("no stored settings"));
  EXPECT_TRUE(before.json["lastCode"].is_null());
  EXPECT_TRUE(before.json["setAside"].empty());

  // A signed update, release 3: the start names it, and status shows it with its digest.
  FixturePackage::write_code_bundle(update_file(package), "FrameworkConfig.dll\nMain.dll\n");
  package.sign(update_file(package), 3);
  const std::string digest = digest_hex(update_file(package));
  const PlayerRun updated = run_player(package);
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_THAT(updated.err, StartsWith("note: hot update: release 3 loaded from "
                                      "home/files/code.bundle (digest " +
                                      digest.substr(0, 16) + "...)"));
  Status after_update = status_of(package);
  EXPECT_EQ(after_update.json["lastCode"]["code"], "update");
  EXPECT_EQ(after_update.json["lastCode"]["file"], update_file(package).string());
  EXPECT_EQ(after_update.json["lastCode"]["digest"], digest);
  EXPECT_EQ(after_update.json["lastCode"]["release"], 3);
  EXPECT_EQ(after_update.json["storedRelease"], "3");
  EXPECT_TRUE(after_update.json["trial"].is_null()) << "confirmed once the game scene started";
  EXPECT_THAT(after_update.text,
              HasSubstr("last start ran: the update " + update_file(package).string() +
                        ", release 3, digest " + digest));
  EXPECT_THAT(after_update.text, HasSubstr("stored release: 3"));

  // A copy signed for another app version: set aside as stale, noted at the start; the shipped
  // code runs.
  FixturePackage::write_code_bundle(update_file(package), "Main.dll\n");
  package.publisher().sign_for(update_file(package), "0.9.0", 4);
  const PlayerRun stale = run_player(package);
  EXPECT_EQ(stale.exit_code, 0) << stale.err;
  EXPECT_THAT(stale.err, HasSubstr("code.bundle set aside (stale)"));
  Status after_stale = status_of(package);
  EXPECT_EQ(after_stale.json["lastCode"]["code"], "shipped");
  EXPECT_EQ(after_stale.json["lastCode"]["file"], (package.streaming() / "code.bundle").string());
  ASSERT_EQ(after_stale.json["setAside"].size(), 1u) << after_stale.json.dump();
  const nlohmann::json& aside = after_stale.json["setAside"][0];
  EXPECT_EQ(aside["reason"]["kind"], "stale");
  EXPECT_THAT(aside["reason"]["reason"].get<std::string>(), HasSubstr("\"0.9.0\""));
  std::vector<std::string> names;
  for (const auto& file : aside["files"]) names.push_back(file["name"]);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("code.bundle", "code.bundle.minisig"));
  EXPECT_THAT(after_stale.text, HasSubstr(": stale: it is signed for app version \"0.9.0\""));

  // An unsigned copy: refused (12), so no code ran at all.
  FixturePackage::write_code_bundle(update_file(package), "Main.dll\n");
  const PlayerRun refused = run_player(package);
  EXPECT_EQ(refused.exit_code, 1);
  Status after_refused = status_of(package);
  EXPECT_EQ(after_refused.json["lastCode"]["code"], "none");
  ASSERT_EQ(after_refused.json["setAside"].size(), 2u) << after_refused.json.dump();
  EXPECT_THAT(after_refused.text, HasSubstr("last start ran: no code"));
  // The stored release stays what the update started.
  EXPECT_EQ(after_refused.json["storedRelease"], "3");

  // Status reads only: the home is as it was, file for file.
  const std::vector<std::string> files = tree(package.home());
  status_of(package);
  EXPECT_EQ(tree(package.home()), files);

  // Links are never followed: a linked folder and a linked reason.txt hold no copy.
  const stdfs::path hot = package.data_dir() / "hot-update";
  stdfs::create_directories(package.home() / "elsewhere" / "slot");
  test_support::write_file(package.home() / "elsewhere" / "slot" / "reason.txt", "kind: fake\n");
  stdfs::create_directory_symlink(package.home() / "elsewhere", hot / "linked");
  stdfs::create_directories(hot / "set-aside" / "odd" / "1");
  stdfs::create_symlink(package.home() / "elsewhere" / "slot" / "reason.txt",
                        hot / "set-aside" / "odd" / "1" / "reason.txt");
  const Status with_links = status_of(package);
  EXPECT_EQ(with_links.json["setAside"].size(), 2u) << with_links.json.dump();
  EXPECT_THAT(with_links.text, ::testing::Not(HasSubstr("fake")));

  // Pipes in a record's place are no records, and are never waited on.
  stdfs::remove(hot / "last-code");
  ASSERT_EQ(::mkfifo((hot / "last-code").c_str(), 0600), 0);
  stdfs::create_directories(hot / "set-aside" / "piped" / "1");
  ASSERT_EQ(::mkfifo((hot / "set-aside" / "piped" / "1" / "reason.txt").c_str(), 0600), 0);
  const Status with_pipes = status_of(package);
  EXPECT_EQ(with_pipes.exit_code, 0);
  EXPECT_TRUE(with_pipes.json["lastCode"].is_null());
  EXPECT_EQ(with_pipes.json["setAside"].size(), 2u) << with_pipes.json.dump();
}

// An update that ends the process once its game scene starts: the trial stays behind, and
// status shows it as the code the last start ran.
TEST(Status, ShowsTheTrialAnUpdateThatEndedTheProcessLeft) {
  FixturePackage package;
  const std::string scene = R"({"objects": [{"name": "Game", "components": [
      {"type": "Game.Entry, Main", "fields": {"label": "update"}}]}]})";
  package.write_bundle(package.streaming() / "scenes.bundle", {entry("Game.scene", scene)});
  package.write_bundle(
      update_file(package),
      {entry("files", "Main.dll\n"), entry("Main.dll", fixture_module("ends_process/Main"))});
  package.sign(update_file(package), 2);
  const PlayerRun ended = run_player(package);
  EXPECT_EQ(ended.exit_code, 3) << ended.err;
  const Status status = status_of(package);
  EXPECT_EQ(status.json["lastCode"]["code"], "update");
  EXPECT_EQ(status.json["lastCode"]["release"], 2);
  ASSERT_FALSE(status.json["trial"].is_null()) << status.json.dump();
  EXPECT_EQ(status.json["trial"]["digest"], digest_hex(update_file(package)));
  EXPECT_EQ(status.json["trial"]["failedStarts"], 0);
  EXPECT_THAT(status.text, HasSubstr("trial: "));
  EXPECT_THAT(status.text,
              HasSubstr("0 earlier start(s) in a row ended before its first game scene"));
  // Nothing was stored for it: it never reached its game scene.
  EXPECT_TRUE(status.json["storedRelease"].is_null());
}

TEST(Status, RefusesAnUnusablePackageAndABadCommandLine) {
  const test_support::TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"noPackage", {TARN_PLAYER_EXE, "status"}},
      {"noAppJson", {TARN_PLAYER_EXE, "status", dir.path().string()}},
      {"emptyHome", {TARN_PLAYER_EXE, "status", dir.path().string(), "--home", ""}},
      {"unknownOption", {TARN_PLAYER_EXE, "status", dir.path().string(), "--frames", "1"}},
  };
  for (const auto& c : cases) {
    const test_support::ProcessResult r = test_support::run_process(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
    EXPECT_THAT(r.err, StartsWith("tarn-player status: ")) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  const test_support::ProcessResult help =
      test_support::run_process({TARN_PLAYER_EXE, "status", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("--json"));
}

}  // namespace
}  // namespace tarn::boot::testing
