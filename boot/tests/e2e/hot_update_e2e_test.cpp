// Hot updates across starts: each start is its own tarn-player process on one home, with code
// under the write root signed by the package's publisher (and by the real minisign).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bundle_patch.h"
#include "expected_lines.h"
#include "fixture_package.h"
#include "player_run.h"
#include "tarn/signing/signing.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::run_process;
using test_support::write_file;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The shipped game: the read root's three modules.
const Lines kShipped = Lines{"info: B00", "GamePlay: module initializer ran", "scene: Game"} +
                       modules({"FrameworkConfig", "Main", "GamePlay"});
// The update used here: a code bundle whose manifest loads Main only.
const Lines kUpdate = Lines{"info: B00", "scene: Game"} + modules({"Main"});
// A refused start logs 12 at error level, so the player exits 1.
const Lines kRefused = {"info: B00", "error: 12", "scene: Game"};

void expect_start(const FixturePackage& package, const Lines& expected, int exit_code = 0) {
  const PlayerRun run = run_player(package);
  EXPECT_EQ(run.exit_code, exit_code) << run.err;
  EXPECT_THAT(run.out, ElementsAreArray(expected)) << "standard error:\n" << run.err;
}

stdfs::path update_file(const FixturePackage& p) {
  return p.data_dir() / "code.bundle";
}
stdfs::path trial_record(const FixturePackage& p) {
  return p.data_dir() / "hot-update" / "trial";
}
stdfs::path slot(const FixturePackage& p, int n) {
  return p.data_dir() / "hot-update" / "set-aside" / "code.bundle" / std::to_string(n);
}

// Puts an update (manifest "Main.dll") under the write root, signed for `app` and `release`.
void deliver_update(const FixturePackage& p, std::uint64_t release, std::string_view app = "1.0.0",
                    std::string_view manifest = "Main.dll\n") {
  p.write_code_bundle(update_file(p), manifest);
  p.publisher().sign_for(update_file(p), app, release);
}

void expect_set_aside(const FixturePackage& p, int n, const std::string& kind,
                      const std::string& why) {
  EXPECT_TRUE(stdfs::is_regular_file(slot(p, n) / "code.bundle"));
  // Its signature goes with it: a whole-file one, or an entry index with its own.
  EXPECT_TRUE(stdfs::is_regular_file(slot(p, n) / "code.bundle.minisig") ||
              (stdfs::is_regular_file(slot(p, n) / "code.bundle.digests") &&
               stdfs::is_regular_file(slot(p, n) / "code.bundle.digests.minisig")));
  EXPECT_FALSE(stdfs::exists(update_file(p).string() + ".digests"));
  const std::string reason = read_file(slot(p, n) / "reason.txt");
  EXPECT_THAT(reason, HasSubstr("kind: " + kind));
  EXPECT_THAT(reason, HasSubstr(why));
  EXPECT_FALSE(stdfs::exists(update_file(p)));
}

TEST(HotUpdate, AGoodUpdateLoadsIsConfirmedAndKeepsLoading) {
  FixturePackage package;
  deliver_update(package, 3);
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    expect_start(package, kUpdate);
    EXPECT_FALSE(stdfs::exists(trial_record(package)));
    EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "3");
  }
  EXPECT_TRUE(stdfs::is_regular_file(update_file(package)));
  EXPECT_FALSE(stdfs::exists(package.data_dir() / "hot-update" / "set-aside"));
}

// A bundle signed entry by entry with tarn-bundle: it starts, its index is what minisign and
// b2sum (on the entries unzip extracts) check, an index minisign signed starts too, and an
// entry rewritten after signing is refused with its index set aside beside it.
TEST(HotUpdate, ABundleSignedEntryByEntryStartsAndStaysCheckableWithStandardTools) {
  FixturePackage package;
  const std::string dir = package.home().string();
  ASSERT_EQ(run_process({TARN_BUNDLE_EXE, "keygen", "--unencrypted", "--secret-key", dir + "/k.key",
                         "--public-key", dir + "/k.pub"})
                .exit_code,
            0);
  package.set_resource("CodeSigningKey", read_file(dir + "/k.pub"));
  package.write_code_bundle(update_file(package), "Main.dll\n");
  const std::string bundle = update_file(package).string();
  const std::string index = bundle + ".digests";
  const ProcessResult signed_run =
      run_process({TARN_BUNDLE_EXE, "sign", bundle, "--secret-key", dir + "/k.key", "--app-version",
                   "1.0.0", "--release", "1"});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  EXPECT_FALSE(stdfs::exists(signature_file(update_file(package))));
  expect_start(package, kUpdate);

  const ProcessResult verified =
      run_process({TARN_MINISIGN, "-V", "-p", dir + "/k.pub", "-m", index});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_THAT(verified.out, HasSubstr(R"({"app":"1.0.0","release":1})"));
  const std::string extracted = dir + "/extracted";
  // unzip warns of the four lead bytes (exit 1) and extracts every entry.
  EXPECT_LE(run_process({"unzip", "-q", "-o", bundle, "-d", extracted}).exit_code, 1);
  const ProcessResult summed =
      run_process({"/bin/sh", "-c", "cd '" + extracted + "' && b2sum -c --strict '" + index + "'"});
  EXPECT_EQ(summed.exit_code, 0) << summed.out << summed.err;

  // The same index signed by minisign itself, for a later release.
  ASSERT_EQ(run_process({TARN_MINISIGN, "-S", "-s", dir + "/k.key", "-m", index, "-t",
                         R"({"app":"1.0.0","release":2})"})
                .exit_code,
            0);
  expect_start(package, kUpdate);
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "2");

  damage_entry(update_file(package), "Main.dll", EntryDamage::crc_mismatch);
  expect_start(package, kRefused, 1);
  expect_set_aside(package, 1, "refused", "its entry \"Main.dll\" is not the one");
  EXPECT_TRUE(stdfs::is_regular_file(slot(package, 1) / "code.bundle.digests"));
  EXPECT_FALSE(stdfs::exists(trial_record(package)));
  expect_start(package, kShipped);
}

TEST(HotUpdate, WhatMinisignSignsLoads) {
  FixturePackage package;
  const std::string dir = package.home().string();
  ASSERT_EQ(run_process({TARN_MINISIGN, "-G", "-W", "-p", dir + "/m.pub", "-s", dir + "/m.key"})
                .exit_code,
            0);
  // The minisign key joins the package's key (rotation); its file is used exactly as written.
  package.set_resource("CodeSigningKey",
                       package.publisher().public_key_text() + read_file(dir + "/m.pub"));
  package.write_code_bundle(update_file(package), "Main.dll\n");
  const ProcessResult signed_run =
      run_process({TARN_MINISIGN, "-S", "-s", dir + "/m.key", "-m", update_file(package).string(),
                   "-t", R"({"app":"1.0.0","release":2})"});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  expect_start(package, kUpdate);
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "2");
}

// The statement carries the AppVersion text exactly: here UTF-16 with a byte-order mark and a
// line end, signed by tarn-bundle from the resource file itself, with a key made by keygen.
TEST(HotUpdate, TarnBundleSignsForTheAppVersionTextExactly) {
  FixturePackage package;
  const std::string dir = package.home().string();
  const std::string app_version = std::string(
      "\xFF\xFE"
      "1\0.\0"
      "0\0\n\0",
      10);
  package.set_resource("AppVersion", app_version);
  const ProcessResult made =
      run_process({TARN_BUNDLE_EXE, "keygen", "--unencrypted", "--secret-key", dir + "/k.key",
                   "--public-key", dir + "/k.pub"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  package.set_resource("CodeSigningKey", read_file(dir + "/k.pub"));
  package.write_code_bundle(update_file(package), "Main.dll\n");
  const std::string resource = (package.package() / "resources" / "AppVersion.txt").string();
  const ProcessResult signed_run =
      run_process({TARN_BUNDLE_EXE, "sign", update_file(package).string(), "--secret-key",
                   dir + "/k.key", "--app-version-file", resource, "--release", "1"});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  // A bundle is signed entry by entry: the statement is its entry index's trusted comment.
  EXPECT_THAT(read_file(update_file(package).string() + ".digests.minisig"),
              HasSubstr(R"(trusted comment: {"app":"1.0\n","release":1})"));
  expect_start(package, kUpdate);
  // Signed for the same text without its line end, it is stale.
  ASSERT_EQ(run_process({TARN_BUNDLE_EXE, "sign", update_file(package).string(), "--secret-key",
                         dir + "/k.key", "--app-version", "1.0", "--release", "1"})
                .exit_code,
            0);
  expect_start(package, kShipped);
  expect_set_aside(package, 1, "stale", "\"1.0\\n\"");
}

TEST(HotUpdate, ADamagedCopyGives12OnceThenTheShippedGameRuns) {
  FixturePackage package;
  deliver_update(package, 1);
  std::string bytes = read_file(update_file(package));
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  write_file(update_file(package), bytes);

  expect_start(package, kRefused, 1);
  expect_set_aside(package, 1, "refused", "does not verify");
  EXPECT_EQ(read_file(slot(package, 1) / "code.bundle"), bytes);
  expect_start(package, kShipped);
  expect_start(package, kShipped);
}

TEST(HotUpdate, ACopyForAnotherAppVersionIsStaleAndTheShippedGameRunsWithoutAnError) {
  FixturePackage package;
  deliver_update(package, 9, "0.9.0");
  expect_start(package, kShipped);
  expect_set_aside(package, 1, "stale", "\"0.9.0\"");
}

// After an app-store update the version reset forgets the releases, and the update made for
// the old version is stale: the newer shipped code runs.
TEST(HotUpdate, AnAppStoreUpdateMakesTheOldUpdateStale) {
  FixturePackage package;
  deliver_update(package, 8);
  expect_start(package, kUpdate);
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "8");

  package.set_resource("AppVersion", "1.1.0");
  expect_start(package, kShipped);
  expect_set_aside(package, 1, "stale", "\"1.0.0\"");
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), std::nullopt);
  // An update for the new version may start again from a low release.
  deliver_update(package, 1, "1.1.0");
  expect_start(package, kUpdate);
}

TEST(HotUpdate, ALowerReleaseAfterAHigherOneStartedGives12ThenTheShippedGame) {
  FixturePackage package;
  deliver_update(package, 5);
  expect_start(package, kUpdate);
  deliver_update(package, 4);
  expect_start(package, kRefused, 1);
  expect_set_aside(package, 1, "refused", "lower than release 5");
  expect_start(package, kShipped);
  // The same release again, or a newer one, loads.
  deliver_update(package, 5);
  expect_start(package, kUpdate);
  deliver_update(package, 6);
  expect_start(package, kUpdate);
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "6");
}

// An update that ends the process before the first game scene has started is tried twice;
// the third start sets it aside and runs the shipped game.
struct CrashCase {
  const char* label;
  std::function<void(FixturePackage&)> arrange;
  Lines crashed_out;
  int crashed_exit;
  Lines shipped_out;
};
void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << c.label;
}

class CrashingUpdate : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashingUpdate, IsRolledBackByTheThirdStart) {
  const CrashCase& c = GetParam();
  FixturePackage package;
  c.arrange(package);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    const PlayerRun run = run_player(package);
    EXPECT_EQ(run.exit_code, c.crashed_exit) << run.err;
    // Nothing of the run time's about the way the process ended: no crash report.
    EXPECT_THAT(run.out, ElementsAreArray(c.crashed_out)) << run.err;
    EXPECT_TRUE(stdfs::exists(trial_record(package)));
  }
  expect_start(package, c.shipped_out);
  expect_set_aside(package, 1, "crashing", "2 starts in a row");
  EXPECT_FALSE(stdfs::exists(trial_record(package)));
  expect_start(package, c.shipped_out);
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), std::nullopt);

  // The updater delivers the same code again: it is set aside at once, without a crash.
  stdfs::rename(slot(package, 1) / "code.bundle", update_file(package));
  stdfs::rename(slot(package, 1) / "code.bundle.minisig", signature_file(update_file(package)));
  expect_start(package, c.shipped_out);
  EXPECT_THAT(read_file(slot(package, 2) / "reason.txt"), HasSubstr("crashing before"));
}

// The game scene's component: Game.Entry from Main, after the probe.
void game_scene_with_entry(FixturePackage& p) {
  const std::string scene = R"({"objects": [{"name": "Game", "components": [
      {"type": "Fixture.SceneProbe, boot.fixture.probe", "fields": {"label": "Game"}},
      {"type": "Game.Entry, Main", "fields": {"label": "shipped"}}]}]})";
  p.write_bundle(p.streaming() / "scenes.bundle", {entry("Game.scene", scene)});
}

// An update whose only module is another build of Main, with a game scene that uses it.
void update_main(FixturePackage& p, std::string_view build) {
  game_scene_with_entry(p);
  p.write_bundle(update_file(p),
                 {entry("files", "Main.dll\n"), entry("Main.dll", fixture_module(build))});
  p.sign(update_file(p), 2);
}
const Lines kShippedEntry =
    Lines{"info: B00", "GamePlay: module initializer ran", "scene: Game", "game: shipped"} +
    modules({"FrameworkConfig", "Main", "GamePlay"});

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashingUpdate,
    ::testing::Values(
        CrashCase{"failFastInTheInitializer",
                  [](FixturePackage& p) {
                    p.write_bundle(update_file(p),
                                   {entry("files", "FailFastOnLoad.dll\n"),
                                    entry("FailFastOnLoad.dll", fixture_module("FailFastOnLoad"))});
                    p.sign(update_file(p), 2);
                  },
                  {"info: B00", "FailFastOnLoad: ending the process"},
                  128 + SIGABRT,
                  kShipped},
        CrashCase{"gameSceneEndsTheProcess",
                  [](FixturePackage& p) { update_main(p, "ends_process/Main"); },
                  {"info: B00", "scene: Game", "game: ending the process"},
                  3,
                  kShippedEntry},
        CrashCase{"gameSceneKillsItself",
                  [](FixturePackage& p) { update_main(p, "kills_itself/Main"); },
                  {"info: B00", "scene: Game", "game: killing the process"},
                  128 + SIGKILL,
                  kShippedEntry},
        // IL on which Mono would abort (a jmp to a method of another signature): the image
        // check refuses the module at its load, so the start ends in order, naming the rule.
        CrashCase{"invalidIlRefusedByTheImageCheck",
                  [](FixturePackage& p) { update_main(p, "invalid_il/Main"); },
                  {"info: B00",
                   "error: engine: fault in BootAotMono.Start on object 'Boot1': image does not "
                   "parse: the body of MethodDef row 3 (Game.Entry::Use): the instruction at IL "
                   "offset 0x0 is jmp to a method whose signature is not this method's (at "
                   "offset 0x275)"},
                  1,
                  kShippedEntry},
        CrashCase{"unhandledExceptionOnAThread",
                  [](FixturePackage& p) { update_main(p, "unhandled_exception/Main"); },
                  {"info: B00", "scene: Game", "game: throwing on a thread"},
                  1,
                  kShippedEntry}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A start of the player whose standard output is a pipe that this test fills to within the
// bytes `before` the start prints before confirming, so that the player blocks on its first
// line after confirmation and stays there until it is killed or dies of itself. `env` is set
// for the player alone. With `stream` STDERR_FILENO, standard error is that pipe instead (and
// standard output goes nowhere).
class StartBlockedAfterConfirmation {
 public:
  StartBlockedAfterConfirmation(const FixturePackage& package, const std::string& before,
                                const std::map<std::string, std::string>& env = {},
                                int stream = STDOUT_FILENO) {
    if (::pipe2(out_, O_CLOEXEC) != 0) return;
    const int capacity = ::fcntl(out_[1], F_SETPIPE_SZ, 4096);
    if (capacity != 4096) return;
    const std::string filler(static_cast<std::size_t>(capacity) - before.size(), '.');
    if (::write(out_[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, stream == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
      ::dup2(out_[1], stream);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      const std::string package_dir = package.package().string();
      const std::string home = package.home().string();
      ::execl(TARN_PLAYER_EXE, TARN_PLAYER_EXE, package_dir.c_str(), "--home", home.c_str(),
              "--print-modules", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  StartBlockedAfterConfirmation(const StartBlockedAfterConfirmation&) = delete;
  StartBlockedAfterConfirmation& operator=(const StartBlockedAfterConfirmation&) = delete;
  ~StartBlockedAfterConfirmation() {
    if (running()) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (out_[0] >= 0) ::close(out_[0]);
    if (out_[1] >= 0) ::close(out_[1]);
  }

  bool started() const { return child_ > 0; }
  pid_t pid() const { return child_; }
  bool running() const { return started() && !status_; }
  // Polls every 10 ms until `done` holds or the player has ended, 20 s at most; whether `done`
  // held.
  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      if (!poll_end()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the player to end by itself (20 s at most) and gives its wait status.
  std::optional<int> end_status() {
    wait_until([] { return false; });
    return status_;
  }
  // What the player printed, once it has ended (for messages): the pipe's bytes past the filler.
  std::string printed() {
    std::string bytes;
    char buffer[4096];
    ::fcntl(out_[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(out_[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    const std::size_t start = bytes.find_first_not_of('.');
    return start == std::string::npos ? std::string() : bytes.substr(start);
  }
  void kill() {
    if (!running()) return;
    ::kill(child_, SIGKILL);
    int status = 0;
    if (::waitpid(child_, &status, 0) == child_) status_ = status;
  }

 private:
  // False once the player has ended (its status kept).
  bool poll_end() {
    if (!running()) return false;
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) == child_) {
      status_ = status;
      return false;
    }
    return true;
  }

  int out_[2] = {-1, -1};
  pid_t child_ = -1;
  std::optional<int> status_;
};

// A start killed with SIGKILL after the update was confirmed does not count against it.
TEST(HotUpdate, AStartKilledAfterConfirmationDoesNotCount) {
  FixturePackage package;
  deliver_update(package, 4);
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    StartBlockedAfterConfirmation player(package, "info: B00\nscene: Game\n");
    ASSERT_TRUE(player.started());
    // Confirmed: the release is stored and the record is gone.
    const bool confirmed = player.wait_until([&] {
      return package.stored_setting("hotUpdateRelease") == "4" &&
             !stdfs::exists(trial_record(package)) &&
             stdfs::exists(package.data_dir() / "hot-update");
    });
    ASSERT_TRUE(player.running()) << "the player ended by itself";
    player.kill();
    EXPECT_TRUE(confirmed);
  }
  // Three starts killed in a row, all after confirmation: the update still loads.
  expect_start(package, kUpdate);
  EXPECT_TRUE(stdfs::is_regular_file(update_file(package)));
  EXPECT_FALSE(stdfs::exists(package.data_dir() / "hot-update" / "set-aside"));
}

// An update that makes the run time itself abort (Mono asserts on a type it cannot make) is
// set aside by the very next start, whether it aborts before the first game scene has started
// or later in the game, after the start was confirmed, where no count of starts sees it.
TEST(HotUpdate, AnUpdateThatMakesTheRunTimeAbortIsSetAsideByTheNextStart) {
  FixturePackage package;
  update_main(package, "run_time_aborts/Main");
  const PlayerRun run = run_player(package);
  EXPECT_EQ(run.exit_code, 128 + SIGABRT) << run.err;
  EXPECT_THAT(run.out, ElementsAreArray(Lines{"info: B00", "scene: Game",
                                              "game: using a type the run time cannot make"}))
      << run.err;
  EXPECT_THAT(run.err, HasSubstr("mono: * Assertion at "));
  EXPECT_THAT(run.err, HasSubstr("mono: fatal error in the run time; the process ends"));
  const std::string record = read_file(trial_record(package));
  EXPECT_THAT(record, HasSubstr("failed starts: 0\nrun time aborted: "));
  // What Mono said, on one line.
  EXPECT_THAT(record, ::testing::EndsWith("not met\n"));

  expect_start(package, kShippedEntry);
  expect_set_aside(package, 1, "crashing", "the run time aborted while it ran: ");
  EXPECT_FALSE(stdfs::exists(trial_record(package)));
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), std::nullopt);
}

TEST(HotUpdate, ARunTimeAbortAfterConfirmationSetsTheUpdateAsideAtTheNextStart) {
  FixturePackage package;
  update_main(package, "run_time_aborts/Main");
  {
    // The game's thread waits for the confirmation to remove the record, then aborts.
    StartBlockedAfterConfirmation player(
        package, "info: B00\nscene: Game\ngame: waiting for the confirmation\n",
        {{"TARN_FIXTURE_WAIT_UNTIL_GONE", trial_record(package).string()}});
    ASSERT_TRUE(player.started());
    const std::optional<int> status = player.end_status();
    player.kill();
    ASSERT_TRUE(status.has_value()) << "the player did not end; it printed:\n" << player.printed();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT);
  }
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "2");
  EXPECT_THAT(read_file(trial_record(package)), HasSubstr("run time aborted: "));

  expect_start(package, kShippedEntry);
  expect_set_aside(package, 1, "crashing", "the run time aborted while it ran: ");
  // Delivered again, the same code is set aside at once.
  stdfs::rename(slot(package, 1) / "code.bundle", update_file(package));
  stdfs::rename(slot(package, 1) / "code.bundle.minisig", signature_file(update_file(package)));
  expect_start(package, kShippedEntry);
  EXPECT_THAT(read_file(slot(package, 2) / "reason.txt"), HasSubstr("crashing before"));
}

// An update whose game scene crashes in native code, through a platform call, on the main
// thread or on one of its own: each crash is noted in the trial record from the signal
// handler, the player dies of the signal with one line on standard error and none of Mono's
// crash report on either stream, and two such starts set the update aside. Faults that the run
// time turns into exceptions (a null reference, a division by zero) are still caught.
struct NativeCrashCase {
  const char* label;
  const char* how;  // TARN_FIXTURE_CRASH
  int signal;
  std::string what;  // the crash, as said
  // The failure's words in the trial record and reason.txt: "native crash: " and `what`, unless
  // the start noted words of its own first.
  std::string noted;
};
void PrintTo(const NativeCrashCase& c, std::ostream* os) {
  *os << c.label;
}

class NativeCrash : public ::testing::TestWithParam<NativeCrashCase> {};

const Lines kCaught = {"info: B00", "scene: Game", "game: null reference caught",
                       "game: division by zero caught"};
const char* const kCrashLine = "run time: native crash, the process ends: ";

// Standard error without the note naming the update that loaded (every start of an update that
// loads begins with it).
std::string without_loaded_note(const std::string& err) {
  static const std::regex loaded("note: hot update: release [0-9]+ loaded from [^\n]*\n");
  return std::regex_replace(err, loaded, "");
}

TEST_P(NativeCrash, IsNotedAndTwoSuchStartsSetTheUpdateAside) {
  const NativeCrashCase& c = GetParam();
  FixturePackage package;
  update_main(package, "crashes_natively/Main");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    const PlayerRun run = run_player(package, {}, {{"TARN_FIXTURE_CRASH", c.how}});
    EXPECT_EQ(run.exit_code, 128 + c.signal) << run.err;
    EXPECT_THAT(run.out,
                ElementsAreArray(kCaught + Lines{"game: crashing (" + std::string(c.how) + ")"}))
        << run.err;
    EXPECT_EQ(without_loaded_note(run.err), kCrashLine + c.what + "\n");
    const std::string record = read_file(trial_record(package));
    EXPECT_THAT(record, ::testing::StartsWith("file: "));
    EXPECT_THAT(record, HasSubstr("\nfailed starts: " + std::to_string(start - 1) + "\n"));
    EXPECT_THAT(record, ::testing::EndsWith("\nfailure: " + c.noted + "\n"));
  }
  expect_start(package, kShippedEntry);
  expect_set_aside(package, 1, "crashing",
                   "2 starts in a row with it failed; the last failure noted: " + c.noted);
  EXPECT_FALSE(stdfs::exists(trial_record(package)));
  EXPECT_EQ(
      tree(package.data_dir() / "hot-update"),
      (std::vector<std::string>{"crashed", "last-code", "set-aside", "set-aside/code.bundle",
                                "set-aside/code.bundle/1", "set-aside/code.bundle/1/code.bundle",
                                "set-aside/code.bundle/1/code.bundle.minisig",
                                "set-aside/code.bundle/1/reason.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeCrash,
    ::testing::Values(
        NativeCrashCase{"nullWriteInNativeCode", "segv", SIGSEGV,
                        "SIGSEGV (invalid memory access at 0x0)",
                        "native crash: SIGSEGV (invalid memory access at 0x0)"},
        NativeCrashCase{"nullWriteOnAThread", "thread-segv", SIGSEGV,
                        "SIGSEGV (invalid memory access at 0x0)",
                        "native crash: SIGSEGV (invalid memory access at 0x0)"},
        NativeCrashCase{"raisedSegv", "raise-segv", SIGSEGV, "SIGSEGV (invalid memory access)",
                        "native crash: SIGSEGV (invalid memory access)"},
        NativeCrashCase{"raisedBus", "raise-bus", SIGBUS, "SIGBUS (bus error)",
                        "native crash: SIGBUS (bus error)"},
        NativeCrashCase{"raisedIll", "raise-ill", SIGILL, "SIGILL (illegal instruction)",
                        "native crash: SIGILL (illegal instruction)"},
        NativeCrashCase{"raisedFpe", "raise-fpe", SIGFPE, "SIGFPE (arithmetic fault)",
                        "native crash: SIGFPE (arithmetic fault)"},
        NativeCrashCase{"abortOnAThread", "thread-abort", SIGABRT, "SIGABRT (abort)",
                        "native crash: SIGABRT (abort)"},
        // FailFast's words are noted as it is called, before the abort that follows.
        NativeCrashCase{"failFast", "fail-fast", SIGABRT,
                        "SIGABRT (abort) after FailFast, saying \"the save file is damaged\"",
                        "CLR: Managed code called FailFast, saying \"the save file is damaged\""}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A start whose game thread crashes once the start has been confirmed (the record removed):
// the player is held on its first line after confirmation, so it cannot end first. Gives the
// player's wait status.
std::optional<int> crash_after_confirmation(const FixturePackage& package) {
  StartBlockedAfterConfirmation player(
      package,
      "info: B00\nscene: Game\ngame: null reference caught\ngame: division by zero "
      "caught\ngame: waiting for the confirmation\n",
      {{"TARN_FIXTURE_CRASH", "segv"},
       {"TARN_FIXTURE_WAIT_UNTIL_GONE", trial_record(package).string()}});
  if (!player.started()) return std::nullopt;
  const std::optional<int> status = player.end_status();
  player.kill();
  return status;
}
const std::string kNullWrite = "failure: native crash: SIGSEGV (invalid memory access at 0x0)\n";
bool died_of_segv(const std::optional<int>& status) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV;
}

// A crash counts whenever it comes, after confirmation too: two such starts in a row set the
// update aside, although each had started the game and stored its release.
TEST(HotUpdate, TwoStartsInARowThatCrashAfterConfirmationSetTheUpdateAside) {
  FixturePackage package;
  update_main(package, "crashes_natively/Main");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_TRUE(died_of_segv(crash_after_confirmation(package)));
    EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "2");
    EXPECT_THAT(
        read_file(trial_record(package)),
        ::testing::EndsWith("failed starts: " + std::to_string(start - 1) + "\n" + kNullWrite));
  }
  expect_start(package, kShippedEntry);
  expect_set_aside(
      package, 1, "crashing",
      "2 starts in a row with it failed; the last failure noted: native crash: SIGSEGV");
}

// A crash late in a game that the next start does not repeat costs a good update nothing: the
// start that confirms clears the count.
TEST(HotUpdate, ACrashAfterConfirmationFollowedByAGoodStartCostsNothing) {
  FixturePackage package;
  update_main(package, "crashes_natively/Main");
  const Lines good = kCaught + Lines{"game: shipped"} + modules({"Main"});
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(died_of_segv(crash_after_confirmation(package)));
    EXPECT_THAT(read_file(trial_record(package)), HasSubstr(kNullWrite));
    expect_start(package, good);
    EXPECT_FALSE(stdfs::exists(trial_record(package)));
  }
  EXPECT_TRUE(stdfs::is_regular_file(update_file(package)));
  EXPECT_FALSE(stdfs::exists(package.data_dir() / "hot-update" / "set-aside"));
}

// A crash while the process ends in order (the C library's exit handlers call abort()) is no
// success: the player dies of it, and the start counts.
TEST(HotUpdate, ACrashAsTheProcessEndsIsNoSuccessAndCounts) {
  FixturePackage package;
  update_main(package, "crashes_natively/Main");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    const PlayerRun run = run_player(package, {}, {{"TARN_FIXTURE_CRASH", "abort-at-exit"}});
    EXPECT_EQ(run.exit_code, 128 + SIGABRT) << ::testing::PrintToString(run.out);
    EXPECT_EQ(without_loaded_note(run.err), std::string(kCrashLine) + "SIGABRT (abort)\n");
    EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "2");
    EXPECT_THAT(read_file(trial_record(package)),
                HasSubstr("failed starts: " + std::to_string(start - 1) + "\n"));
    EXPECT_THAT(read_file(trial_record(package)),
                ::testing::EndsWith("\nfailure: native crash: SIGABRT (abort)\n"));
  }
  expect_start(package, kShippedEntry);
  expect_set_aside(package, 1, "crashing", "the last failure noted: native crash: SIGABRT (abort)");
}

// The shipped code crashing: said and ended the same way, with no update to note it against.
TEST(HotUpdate, ACrashOfTheShippedCodeIsSaidAndNotesNothing) {
  FixturePackage package;
  game_scene_with_entry(package);
  package.write_bundle(
      package.streaming() / "code.bundle",
      {entry("files", "Main.dll\n"), entry("Main.dll", fixture_module("crashes_natively/Main"))});
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    const PlayerRun run = run_player(package, {}, {{"TARN_FIXTURE_CRASH", "segv"}});
    EXPECT_EQ(run.exit_code, 128 + SIGSEGV) << run.err;
    EXPECT_EQ(without_loaded_note(run.err),
              std::string(kCrashLine) + "SIGSEGV (invalid memory access at 0x0)\n");
  }
  EXPECT_FALSE(stdfs::exists(trial_record(package)));
  EXPECT_FALSE(stdfs::exists(package.data_dir() / "hot-update" / "set-aside"));
}

// Standard error a full pipe that nobody reads: the crash is noted and the process dies of it
// all the same, without its line.
TEST(HotUpdate, ACrashWithStandardErrorBlockedStillEndsTheProcess) {
  FixturePackage package;
  update_main(package, "crashes_natively/Main");
  // Standard error takes the note naming the update that loaded (its digest cut to 16 digits),
  // then it is full.
  const std::string loaded_note =
      "note: hot update: release 2 loaded from home/files/code.bundle (digest " +
      std::string(16, '0') + "...); it is on trial until the first game scene starts\n";
  StartBlockedAfterConfirmation player(package, loaded_note, {{"TARN_FIXTURE_CRASH", "segv"}},
                                       STDERR_FILENO);
  ASSERT_TRUE(player.started());
  EXPECT_TRUE(died_of_segv(player.end_status()));
  EXPECT_THAT(read_file(trial_record(package)), ::testing::EndsWith(kNullWrite));
}

// SIGSEGV sent by another process is no fault of the update's: the player dies of it, and a
// confirmed start stays confirmed.
TEST(HotUpdate, ASegvFromAnotherProcessIsNotNoted) {
  FixturePackage package;
  update_main(package, "crashes_natively/Main");
  StartBlockedAfterConfirmation player(package,
                                       "info: B00\nscene: Game\ngame: null reference caught\n"
                                       "game: division by zero caught\ngame: shipped\n");
  ASSERT_TRUE(player.started());
  ASSERT_TRUE(player.wait_until([&] {
    return package.stored_setting("hotUpdateRelease") == "2" &&
           !stdfs::exists(trial_record(package));
  }));
  ASSERT_EQ(::kill(player.pid(), SIGSEGV), 0);
  EXPECT_TRUE(died_of_segv(player.end_status()));
  EXPECT_FALSE(stdfs::exists(trial_record(package)));
}

// A run that ends in order before the game scene started (bounded to the boot's frame) did
// not die: it does not count against the update, however often it happens, and a crash
// counted before it stays counted.
TEST(HotUpdate, ARunEndingInOrderBeforeTheGameSceneDoesNotCount) {
  FixturePackage package;
  deliver_update(package, 4);
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    const PlayerRun run = run_player(package, {"--frames", "1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(stdfs::exists(trial_record(package)));
  }
  expect_start(package, kUpdate);
  EXPECT_EQ(package.stored_setting("hotUpdateRelease"), "4");
  EXPECT_FALSE(stdfs::exists(package.data_dir() / "hot-update" / "set-aside"));
}

TEST(HotUpdate, ACrashBeforeARunEndingInOrderStaysCounted) {
  FixturePackage package;
  update_main(package, "ends_process/Main");
  const std::vector<std::vector<std::string>> starts = {{}, {"--frames", "1"}, {}};
  const std::vector<int> exits = {3, 0, 3};
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    const PlayerRun run = run_player(package, starts[i]);
    EXPECT_EQ(run.exit_code, exits[i]) << run.err;
    EXPECT_TRUE(stdfs::exists(trial_record(package)));
  }
  expect_start(package, kShippedEntry);
  expect_set_aside(package, 1, "crashing", "2 starts in a row");
}

// Set-aside copies of one name are bounded: the last few are kept, older ones go.
TEST(HotUpdate, OnlyTheLastFewSetAsideCopiesOfANameAreKept) {
  FixturePackage package;
  for (int round = 1; round <= 5; ++round) {
    deliver_update(package, 1, "other version " + std::to_string(round));
    expect_start(package, kShipped);
  }
  EXPECT_EQ(
      tree(package.data_dir() / "hot-update" / "set-aside" / "code.bundle"),
      (std::vector<std::string>{"3", "3/code.bundle", "3/code.bundle.minisig", "3/reason.txt", "4",
                                "4/code.bundle", "4/code.bundle.minisig", "4/reason.txt", "5",
                                "5/code.bundle", "5/code.bundle.minisig", "5/reason.txt"}));
  EXPECT_THAT(read_file(slot(package, 5) / "reason.txt"), HasSubstr("other version 5"));
}

// Everything outside the data directory, as names, kinds and bytes (links not followed). The
// stored settings and the player's lock beside it are left out: they are the app's own, and
// written on every start.
std::map<std::string, std::string> snapshot(const stdfs::path& root, const stdfs::path& skip) {
  std::map<std::string, std::string> seen;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::end(it); ++it) {
    const stdfs::path& p = it->path();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string file_name = p.filename().string();
    if (file_name.starts_with("settings.sqlite3") || file_name == "player.lock") continue;
    const std::string name = stdfs::relative(p, root).string();
    if (it->is_symlink()) {
      seen[name] = "link to " + stdfs::read_symlink(p).string();
    } else if (it->is_regular_file()) {
      seen[name] = read_file(p);
    } else {
      seen[name] = "folder";
    }
  }
  return seen;
}

TEST(HotUpdate, NothingOutsideTheDataDirectoryIsEverTouched) {
  FixturePackage package;
  const stdfs::path root = package.home().parent_path();
  // An attacker's links: the write root's sub-folder and a code bundle name lead outside.
  const stdfs::path outside = root / "outside";
  write_file(outside / "code.bundle", "outside bytes");
  write_file(outside / "code.bundle.minisig", "outside signature");
  stdfs::create_directories(package.data_dir());
  stdfs::create_directory_symlink(outside, package.data_dir() / "game");
  const auto before = snapshot(root, package.data_dir());

  // Refused, stale, crashing and good updates, and a write root reached through the link.
  deliver_update(package, 1);
  write_file(update_file(package), "damaged");
  expect_start(package, kRefused, 1);
  deliver_update(package, 1, "0.1");
  expect_start(package, kShipped);
  package.write_bundle(update_file(package),
                       {entry("files", "FailFastOnLoad.dll\n"),
                        entry("FailFastOnLoad.dll", fixture_module("FailFastOnLoad"))});
  package.sign(update_file(package), 1);
  for (int start = 0; start < 3; ++start) run_player(package);
  deliver_update(package, 2);
  expect_start(package, kUpdate);
  package.set_resource("WritePath", "game");
  // The link is refused on the way to the write root, so nothing there is read or moved.
  const PlayerRun through_link = run_player(package);
  EXPECT_THAT(through_link.out, ::testing::Contains(HasSubstr("symbolic link")));
  package.remove_resource("WritePath");

  // The data directory's own hot-update folder replaced by a link to outside.
  stdfs::remove_all(package.data_dir() / "hot-update");
  stdfs::create_directory_symlink(outside, package.data_dir() / "hot-update");
  deliver_update(package, 3);
  write_file(update_file(package), "damaged again");
  // The copy cannot be set aside: that start says why and runs the shipped code.
  const PlayerRun linked_folder = run_player(package);
  EXPECT_THAT(linked_folder.out, ::testing::Contains(::testing::AllOf(
                                     HasSubstr("cannot set aside"),
                                     HasSubstr("(refused: its signature does not verify)"))));
  EXPECT_THAT(linked_folder.out, ::testing::Contains(Line("module: GamePlay")));

  const auto after = snapshot(root, package.data_dir());
  EXPECT_TRUE(after == before) << "something outside the data directory changed";
}

}  // namespace
}  // namespace tarn::boot::testing
