// Whole starts of the player against a hostile or failing home: "WritePath" texts and links
// that aim the reset outside the data directory, resets that fail half-way, two players on
// one home, pipes in place of bundles, a file-size limit, and SIGKILL in the middle of a
// large reset. Links aim at a canary folder beside the home, which must stay as it was.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bundle_patch.h"
#include "fixture_package.h"
#include "player_process.h"
#include "player_run.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using test_support::lines_of;
using test_support::read_file;
using test_support::write_file;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Line = ::testing::Matcher<const std::string&>;
using Lines = std::vector<Line>;

const Lines kNormal = {"info: B00",    "GamePlay: module initializer ran",
                       "scene: Game",  "module: FrameworkConfig",
                       "module: Main", "module: GamePlay"};

// The error line of a start whose write root cannot be used: it runs from the read root.
Lines read_root_only(const std::string& what, const std::string& why) {
  Lines lines = {AllOf(StartsWith("error: boot: the " + what + " cannot "), HasSubstr(why),
                       HasSubstr("this start uses the read root only"))};
  lines.insert(lines.end(), kNormal.begin(), kNormal.end());
  return lines;
}

// The folder beside the home that links aim at; it holds what a reset would delete.
stdfs::path canary(const FixturePackage& p) {
  return p.home().parent_path() / "canary";
}
void seed_canary(const FixturePackage& p) {
  seed_reset_targets(canary(p));
}
void expect_canary_intact(const FixturePackage& p) {
  EXPECT_EQ(tree(canary(p)), seeded_all()) << "the canary outside the home changed";
}

// ---- 1. the reset never deletes outside the data directory --------------------------------

struct OutsideCase {
  const char* label;
  std::function<void(FixturePackage&)> arrange;
  Lines out;
  std::function<void(const FixturePackage&)> verify = nullptr;
};
void PrintTo(const OutsideCase& c, std::ostream* os) {
  *os << c.label;
}

class ResetStaysInside : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(ResetStaysInside, CanaryOutsideStaysIntact) {
  const OutsideCase& c = GetParam();
  FixturePackage p;
  seed_canary(p);
  c.arrange(p);
  const PlayerRun run = run_player(p);
  EXPECT_THAT(run.out, ElementsAreArray(c.out)) << "standard error:\n" << run.err;
  const bool error_line = std::any_of(run.out.begin(), run.out.end(), [](const std::string& line) {
    return line.rfind("error: ", 0) == 0;
  });
  EXPECT_EQ(run.exit_code, error_line ? 1 : 0);
  expect_canary_intact(p);
  if (c.verify) c.verify(p);
}

// The reset's targets in the data directory itself: gone when the root was the data directory.
void expect_data_dir_reset(const FixturePackage& p) {
  EXPECT_EQ(tree(p.data_dir()), kSeededSurvivors);
}

// The data directory as seeded, with the write root's `folders` made in it.
std::function<void(const FixturePackage&)> expect_data_dir_kept(std::vector<std::string> folders) {
  return [folders](const FixturePackage& p) {
    std::vector<std::string> expected = seeded_all();
    expected.insert(expected.end(), folders.begin(), folders.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(p.data_dir()), expected);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ResetStaysInside,
    ::testing::Values(
        // Each escaping text is ignored like an over-long one: the data directory is the
        // write root. "../.." from the data directory is the folder that holds the canary.
        OutsideCase{"dotDotUp",
                    [](FixturePackage& p) {
                      p.set_resource("WritePath", "../../canary");
                      seed_reset_targets(p.data_dir());
                    },
                    kNormal, expect_data_dir_reset},
        OutsideCase{"dotDotInside",
                    [](FixturePackage& p) {
                      p.set_resource("WritePath", "a/../../../canary");
                      seed_reset_targets(p.data_dir());
                    },
                    kNormal, expect_data_dir_reset},
        // A leading "/" or an empty component stays inside: the root is the folder the
        // joined path names, and what lies beside it in the data directory stays.
        OutsideCase{"leadingSeparator",
                    [](FixturePackage& p) {
                      p.set_resource("WritePath", "/sub");
                      seed_reset_targets(p.data_dir());
                    },
                    kNormal, expect_data_dir_kept({"sub"})},
        OutsideCase{"emptyComponent",
                    [](FixturePackage& p) {
                      p.set_resource("WritePath", "a//b");
                      seed_reset_targets(p.data_dir());
                    },
                    kNormal, expect_data_dir_kept({"a", "a/b"})},
        // A link in the place of the write root, or of a folder on the way to it, is never
        // the way: making the root meets an entry in the way, and the start runs from the
        // read root only.
        OutsideCase{"linkAsWriteRoot",
                    [](FixturePackage& p) {
                      p.set_resource("WritePath", "game");
                      stdfs::create_directories(p.data_dir());
                      stdfs::create_directory_symlink(canary(p), p.data_dir() / "game");
                    },
                    read_root_only("write root", "symbolic link"),
                    [](const FixturePackage& p) {
                      EXPECT_TRUE(stdfs::is_symlink(p.data_dir() / "game"));
                      EXPECT_EQ(p.stored_setting("originVersion"), std::nullopt);
                    }},
        OutsideCase{"linkOnTheWay",
                    [](FixturePackage& p) {
                      p.set_resource("WritePath", "up/AssetBundle");
                      stdfs::create_directories(p.data_dir());
                      stdfs::create_directory_symlink(canary(p), p.data_dir() / "up");
                    },
                    read_root_only("write root", "symbolic link")},
        // Links in the place of the reset's targets, or below them, go as links.
        OutsideCase{"linksAsTargets",
                    [](FixturePackage& p) {
                      stdfs::create_directories(p.data_dir());
                      for (const char* name : {"AssetBundle", "BinaryFile", "Logo"}) {
                        stdfs::create_directory_symlink(canary(p) / name, p.data_dir() / name);
                      }
                      stdfs::create_symlink(canary(p) / "_files.txt", p.data_dir() / "_files.txt");
                    },
                    kNormal,
                    [](const FixturePackage& p) {
                      EXPECT_EQ(tree(p.data_dir()), std::vector<std::string>{});
                    }},
        OutsideCase{
            "linksBelowTargets",
            [](FixturePackage& p) {
              stdfs::create_directories(p.data_dir() / "AssetBundle" / "deeper");
              stdfs::create_directory_symlink(canary(p), p.data_dir() / "AssetBundle" / "out");
              stdfs::create_directory_symlink(canary(p),
                                              p.data_dir() / "AssetBundle" / "deeper" / "out");
            },
            kNormal,
            [](const FixturePackage& p) {
              EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(p.data_dir() / "AssetBundle")));
            }}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---- 2. a reset that fails half-way is not stored as done ---------------------------------

struct UnfinishedCase {
  const char* label;
  // Makes deleting AssetBundle fail.
  std::function<void(const FixturePackage&)> block;
  std::function<void(const FixturePackage&)> unblock;
  std::string reason;
  // Permissions bind only a player without root's privileges: run as root, the player is run
  // as an unprivileged user that owns the home.
  bool unprivileged = false;
};
void PrintTo(const UnfinishedCase& c, std::ostream* os) {
  *os << c.label;
}

class UnfinishedReset : public ::testing::TestWithParam<UnfinishedCase> {};

TEST_P(UnfinishedReset, RunsAgainAtTheNextStart) {
  const UnfinishedCase& c = GetParam();
  FixturePackage p;
  seed_reset_targets(p.data_dir());
  // Scenes the old version left: not used while the reset has not finished.
  FixturePackage::write_scene_bundle(p.data_dir() / "scenes.bundle", "left by 0.9");
  p.store_settings({{"originVersion", "0.9"}, {"appVersion", "0.9"}});
  c.block(p);
  std::optional<uid_t> run_as;
  if (c.unprivileged && ::geteuid() == 0) {
    run_as = kNobody;
    hand_home_to(p, kNobody);
  }

  Player failed_player(p, {}, "failed", std::nullopt, run_as);
  const Finished failed = failed_player.finish();
  EXPECT_THAT(lines_of(failed.out), ElementsAreArray(read_root_only("version check", c.reason)))
      << failed.err;
  EXPECT_EQ(failed.exit_code, 1);
  // What was deleted before the fault stays deleted; the rest waits for the next start.
  EXPECT_FALSE(stdfs::exists(p.data_dir() / "_files.txt"));
  EXPECT_TRUE(stdfs::exists(p.data_dir() / "BinaryFile" / "deep" / "b.bin"));
  EXPECT_TRUE(stdfs::exists(p.data_dir() / "Logo" / "logo.png"));
  EXPECT_EQ(p.stored_setting("originVersion"), "0.9");
  EXPECT_EQ(p.stored_setting("appVersion"), std::nullopt);

  c.unblock(p);
  Player next_player(p, {}, "next", std::nullopt, run_as);
  const Finished next = next_player.finish();
  Lines with_left_scenes = kNormal;
  with_left_scenes[2] = "scene: left by 0.9";
  EXPECT_THAT(lines_of(next.out), ElementsAreArray(with_left_scenes)) << next.err;
  EXPECT_EQ(next.exit_code, 0);
  std::vector<std::string> survivors = kSeededSurvivors;
  survivors.push_back("scenes.bundle");
  std::sort(survivors.begin(), survivors.end());
  EXPECT_EQ(tree(p.data_dir()), survivors);
  EXPECT_EQ(p.stored_setting("originVersion"), "1.0.0");
}

stdfs::path deep_nest(const FixturePackage& p) {
  stdfs::path path = p.data_dir() / "AssetBundle";
  for (int i = 0; i < 300; ++i) path /= "d";
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Storage, UnfinishedReset,
    ::testing::Values(
        UnfinishedCase{
            "tooDeep", [](const FixturePackage& p) { stdfs::create_directories(deep_nest(p)); },
            [](const FixturePackage& p) { stdfs::remove_all(p.data_dir() / "AssetBundle" / "d"); },
            "nested more than"},
        UnfinishedCase{"permissionDenied",
                       [](const FixturePackage& p) {
                         stdfs::permissions(p.data_dir() / "AssetBundle",
                                            stdfs::perms::owner_read | stdfs::perms::owner_exec);
                       },
                       [](const FixturePackage& p) {
                         stdfs::permissions(p.data_dir() / "AssetBundle", stdfs::perms::owner_all);
                       },
                       "Permission denied", /*unprivileged=*/true}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---- 3. two players on one home -----------------------------------------------------------

// A reset large enough that two starts would overlap in it.
void seed_large_reset(const FixturePackage& p, int dirs, int files_per_dir) {
  seed_reset_targets(p.data_dir());
  for (int d = 0; d < dirs; ++d) {
    const stdfs::path dir =
        p.data_dir() / "AssetBundle" / std::string("d").append(std::to_string(d));
    stdfs::create_directories(dir);
    for (int f = 0; f < files_per_dir; ++f) write_file(dir / std::to_string(f), "x");
  }
}

TEST(StorageTwoPlayers, StartTogetherOnOneHomeAndBothBoot) {
  for (int round = 0; round < 4; ++round) {
    FixturePackage p;
    seed_canary(p);
    seed_large_reset(p, 20, 100);
    stdfs::create_directory_symlink(canary(p), p.data_dir() / "AssetBundle" / "out");
    Player first(p, {}, "first");
    Player second(p, {}, "second");
    for (Finished run : {first.finish(), second.finish()}) {
      ASSERT_FALSE(run.hung) << "round " << round;
      EXPECT_EQ(run.exit_code, 0) << "round " << round << ": " << run.err;
      EXPECT_THAT(lines_of(run.out), ElementsAreArray(kNormal)) << "round " << round;
    }
    EXPECT_EQ(tree(p.data_dir()), kSeededSurvivors);
    EXPECT_EQ(p.stored_setting("originVersion"), "1.0.0");
    expect_canary_intact(p);
  }
}

// Holds the home's lock the way a running player does.
class LockHolder {
 public:
  explicit LockHolder(const stdfs::path& home) {
    stdfs::create_directories(home);
    fd_ = ::open((home / "player.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~LockHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

TEST(StorageTwoPlayers, SecondPlayerWaitsThenGivesUpNamingTheHolder) {
  FixturePackage p;
  seed_reset_targets(p.data_dir());
  {
    LockHolder holder(p.home());
    ASSERT_TRUE(holder.locked());
    const PlayerRun run = run_player(p, {"--lock-wait", "0.3"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, std::vector<std::string>{});
    EXPECT_THAT(run.err, HasSubstr(p.home().generic_string()));
    EXPECT_THAT(run.err, HasSubstr("pid " + std::to_string(::getpid())));
    // Nothing in the home was touched.
    EXPECT_EQ(tree(p.data_dir()), seeded_all());
  }
  // Released, the next player runs; one that waits long enough gets in as the holder ends.
  const PlayerRun run = run_player(p);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, ElementsAreArray(kNormal));
}

TEST(StorageTwoPlayers, WaitingPlayerGoesOnOnceTheHolderEnds) {
  FixturePackage p;
  seed_reset_targets(p.data_dir());
  auto holder = std::make_unique<LockHolder>(p.home());
  ASSERT_TRUE(holder->locked());
  Player waiting(p, {"--lock-wait", "30"}, "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Still waiting: nothing in the home was touched yet.
  EXPECT_EQ(tree(p.data_dir()), seeded_all());
  holder.reset();
  const Finished run = waiting.finish();
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(lines_of(run.out), ElementsAreArray(kNormal));
  EXPECT_EQ(tree(p.data_dir()), kSeededSurvivors);
}

TEST(StorageTwoPlayers, LinkInPlaceOfTheLockFileIsRefused) {
  FixturePackage p;
  seed_canary(p);
  stdfs::create_directories(p.home());
  stdfs::create_symlink(canary(p) / "_files.txt", p.home() / "player.lock");
  const PlayerRun run = run_player(p);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("player.lock"));
  expect_canary_intact(p);
  EXPECT_EQ(read_file(canary(p) / "_files.txt"), "list");
}

// ---- 5. what lies in the place of a bundle is opened once, never waited on ---------------

struct BundleKindCase {
  const char* label;
  std::function<void(const FixturePackage&)> arrange;
  Lines out;
};
void PrintTo(const BundleKindCase& c, std::ostream* os) {
  *os << c.label;
}

class SceneBundleInPlace : public ::testing::TestWithParam<BundleKindCase> {};

TEST_P(SceneBundleInPlace, EndsWithoutWaiting) {
  const BundleKindCase& c = GetParam();
  FixturePackage p;
  seed_canary(p);
  stdfs::create_directories(p.data_dir());
  c.arrange(p);
  Player player(p, {}, "run");
  const Finished run = player.finish(std::chrono::seconds(60));
  ASSERT_FALSE(run.hung) << "the player hung";
  EXPECT_THAT(lines_of(run.out), ElementsAreArray(c.out)) << run.err;
  expect_canary_intact(p);
}

void make_fifo(const stdfs::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

const Lines kNoSceneBundle = {
    "info: B00",
    "GamePlay: module initializer ran",
    "error: B02",
    AllOf(StartsWith("error: engine: scene 'Game'"), HasSubstr("not found")),
    "module: FrameworkConfig",
    "module: Main",
    "module: GamePlay"};

INSTANTIATE_TEST_SUITE_P(
    Storage, SceneBundleInPlace,
    ::testing::Values(
        // Not a plain file under the write root: the read root's bundle is used.
        BundleKindCase{"fifoUnderTheWriteRoot",
                       [](const FixturePackage& p) { make_fifo(p.data_dir() / "scenes.bundle"); },
                       kNormal},
        BundleKindCase{"linkUnderTheWriteRoot",
                       [](const FixturePackage& p) {
                         const stdfs::path outside = p.home().parent_path() / "elsewhere.bundle";
                         FixturePackage::write_scene_bundle(outside, "Elsewhere");
                         stdfs::create_symlink(outside, p.data_dir() / "scenes.bundle");
                       },
                       kNormal},
        BundleKindCase{"fifoInTheReadRoot",
                       [](const FixturePackage& p) {
                         stdfs::remove(p.streaming() / "scenes.bundle");
                         make_fifo(p.streaming() / "scenes.bundle");
                       },
                       kNoSceneBundle}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The scene bundle under the write root is swapped between a bundle and a pipe, as fast as
// the file system allows, while players start: every start ends, with the one or the other.
// A test of the name followed by a second, blocking open of it hangs in most starts here.
TEST(StorageSceneBundleSwap, PipeSwappedInNeverHangsTheStart) {
  FixturePackage p;
  stdfs::create_directories(p.data_dir());
  const stdfs::path target = p.data_dir() / "scenes.bundle";
  const stdfs::path spare = p.data_dir() / "spare";
  FixturePackage::write_scene_bundle(target, "WriteRoot");
  make_fifo(spare);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      // One atomic exchange of the two names: the bundle and the pipe trade places.
      ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    }
  });
  int hangs = 0;
  for (int run_index = 0; run_index < 20; ++run_index) {
    Player player(p, {"--frames", "3"}, "swap");
    const Finished run = player.finish(std::chrono::seconds(20));
    if (run.hung) ++hangs;
    const std::vector<std::string> out = lines_of(run.out);
    EXPECT_TRUE(run.hung || std::find(out.begin(), out.end(), "scene: WriteRoot") != out.end() ||
                std::find(out.begin(), out.end(), "scene: Game") != out.end())
        << run.out << run.err;
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(hangs, 0);
}

// ---- 4 and 6. bytes that cannot be read, or are too many, are failures that say so -------

Line refused(const std::string& entry) {
  return AllOf(StartsWith("error: engine: bundle "), HasSubstr("entry '" + entry + "'"),
               HasSubstr("is refused"), HasSubstr("allowed"));
}

class UnreadableData : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(UnreadableData, IsAFailureWithItsReason) {
  const OutsideCase& c = GetParam();
  FixturePackage p;
  c.arrange(p);
  Player player(p, {}, "run");
  const Finished run = player.finish();
  ASSERT_FALSE(run.hung);
  EXPECT_THAT(lines_of(run.out), ElementsAreArray(c.out)) << run.err;
  EXPECT_EQ(run.exit_code, 1) << run.err;
  if (c.verify) c.verify(p);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, UnreadableData,
    ::testing::Values(OutsideCase{"manifestCrcMismatch",
                                  [](FixturePackage& p) {
                                    damage_entry(p.streaming() / "code.bundle", "files",
                                                 EntryDamage::crc_mismatch);
                                  },
                                  {"info: B00", "error: 22", "scene: Game"}},
                      OutsideCase{"manifestDeclaresTooMuch",
                                  [](FixturePackage& p) {
                                    damage_entry(p.streaming() / "code.bundle", "files",
                                                 EntryDamage::huge_declared_size);
                                  },
                                  {"info: B00", refused("files"), "error: 22", "scene: Game"}},
                      OutsideCase{"moduleDeclaresTooMuch",
                                  [](FixturePackage& p) {
                                    damage_entry(p.streaming() / "code.bundle", "Main.dll",
                                                 EntryDamage::huge_declared_size);
                                  },
                                  {"info: B00", refused("Main.dll"), "error: 33", "scene: Game",
                                   "module: FrameworkConfig"}},
                      // A small bundle whose scene inflates past the scene cap: refused unread.
                      OutsideCase{
                          "sceneInflatesPastItsCap",
                          [](FixturePackage& p) {
                            std::string scene = probe_scene_json("Game");
                            scene.append(17u << 20, ' ');
                            FixturePackage::write_bundle(p.streaming() / "scenes.bundle",
                                                         {entry("Game.scene", scene)});
                            ASSERT_LT(stdfs::file_size(p.streaming() / "scenes.bundle"), 1u << 20);
                          },
                          {"info: B00", "GamePlay: module initializer ran", refused("Game.scene"),
                           AllOf(StartsWith("error: engine: scene 'Game'"), HasSubstr("allowed")),
                           "module: FrameworkConfig", "module: Main", "module: GamePlay"}},
                      // A sparse built-in resource: its size alone refuses it, nothing is read.
                      OutsideCase{"resourceOverItsCap",
                                  [](FixturePackage& p) {
                                    stdfs::resize_file(p.package() / "resources" / "AppVersion.txt",
                                                       1u << 30);
                                  },
                                  read_root_only("version check", "AppVersion.txt")}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A scene bundle of a few hundred kilobytes whose scene inflates to 100 MiB: the player's
// peak memory stays where a normal start leaves it, since the entry is refused unread.
TEST(StorageRefusedEntry, CostsNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make peak memory meaningless";
#endif
  FixturePackage normal;
  Player baseline_player(normal, {}, "baseline");
  const Finished baseline = baseline_player.finish();
  ASSERT_EQ(baseline.exit_code, 0) << baseline.err;

  FixturePackage p;
  {
    std::string scene = probe_scene_json("Game");
    scene.append(std::size_t{100} << 20, ' ');
    FixturePackage::write_bundle(p.streaming() / "scenes.bundle", {entry("Game.scene", scene)});
  }
  ASSERT_LT(stdfs::file_size(p.streaming() / "scenes.bundle"), std::uintmax_t{1} << 20);
  Player player(p, {}, "refused");
  const Finished run = player.finish();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("'Game.scene' is refused"));
  EXPECT_LT(run.max_rss_kib, baseline.max_rss_kib + 32 * 1024)
      << "peak memory " << run.max_rss_kib << " KiB against " << baseline.max_rss_kib
      << " KiB for a normal start";
}

// ---- 8. a settings store of a foreign schema is moved aside once ---------------------------

struct ForeignStoreCase {
  const char* label;
  const char* sql;  // run by the sqlite3 tool on a fresh file
};
void PrintTo(const ForeignStoreCase& c, std::ostream* os) {
  *os << c.label;
}

class ForeignSettingsStore : public ::testing::TestWithParam<ForeignStoreCase> {};

// Before, every save failed on such a store, so every start ran the reset again and wiped the
// downloaded content. Now the first start moves it aside; the next start keeps the content.
TEST_P(ForeignSettingsStore, IsMovedAsideAndTheNextStartKeepsTheContent) {
  const ForeignStoreCase& c = GetParam();
  FixturePackage p;
  stdfs::create_directories(p.home());
  const test_support::ProcessResult made =
      test_support::run_process({"sqlite3", p.settings_file().string(), c.sql});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  seed_reset_targets(p.data_dir());

  const PlayerRun first = run_player(p);
  EXPECT_THAT(first.out, ::testing::Contains(AllOf(StartsWith("error: engine: the settings file"),
                                                   HasSubstr("moved it to"))))
      << first.err;
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(tree(p.data_dir()), kSeededSurvivors);
  EXPECT_EQ(p.stored_setting("originVersion"), "1.0.0");

  seed_reset_targets(p.data_dir());
  const PlayerRun second = run_player(p);
  EXPECT_THAT(second.out, ElementsAreArray(kNormal)) << second.err;
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(tree(p.data_dir()), seeded_all()) << "the reset ran again";
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ForeignSettingsStore,
    ::testing::Values(
        ForeignStoreCase{
            "anotherColumn",
            "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT, "
            "owner TEXT NOT NULL); INSERT INTO settings VALUES('resVersion', '3', 'x');"},
        ForeignStoreCase{"noKey", "CREATE TABLE settings(key TEXT, value TEXT);"},
        ForeignStoreCase{"otherColumns", "CREATE TABLE settings(name TEXT, data BLOB);"},
        // Our table, with a trigger that refuses every row: saves fail just the same.
        ForeignStoreCase{"refusingTrigger",
                         "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); "
                         "CREATE TRIGGER refuse BEFORE INSERT ON settings "
                         "BEGIN SELECT RAISE(ABORT, 'no'); END;"},
        ForeignStoreCase{"uniqueValues",
                         "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); "
                         "CREATE UNIQUE INDEX one_each ON settings(value); "
                         "INSERT INTO settings VALUES('a', '1.0.0');"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A store of the same shape made by another program (here the sqlite3 tool, with NOT NULL on the
// value) is the player's own: kept with its rows, so the version it records stands and the
// downloaded content stays.
TEST(CompatibleSettingsStore, IsKeptAndTheContentStays) {
  FixturePackage p;
  stdfs::create_directories(p.home());
  const test_support::ProcessResult made = test_support::run_process(
      {"sqlite3", p.settings_file().string(),
       "CREATE TABLE settings(key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL); "
       "INSERT INTO settings VALUES('originVersion', '1.0.0');"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  seed_reset_targets(p.data_dir());

  const PlayerRun run = run_player(p);
  EXPECT_THAT(run.out, ElementsAreArray(kNormal)) << run.err;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(tree(p.data_dir()), seeded_all()) << "the reset ran";
  for (const auto& name : test_support::names_in(p.home())) {
    EXPECT_FALSE(name.starts_with("settings.sqlite3.damaged-")) << name;
  }
}

// ---- 7. a file-size limit ends the run cleanly --------------------------------------------

TEST(StorageFileSizeLimit, WriteOverTheLimitIsACleanError) {
  struct Case {
    const char* label;
    bool settings_exist;
  };
  for (const Case& c : {Case{"freshHome", false}, Case{"savedSettings", true}}) {
    FixturePackage p;
    seed_reset_targets(p.data_dir());
    if (c.settings_exist) p.store_settings({{"originVersion", "0.9"}});
    // Room for the output files, not for a database page.
    Player player(p, {}, c.label, /*file_size_limit=*/2048);
    const Finished run = player.finish();
    EXPECT_EQ(run.signal, 0) << c.label << ": killed by a signal";
    EXPECT_EQ(run.exit_code, 1) << c.label << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr("settings.sqlite3")) << c.label;
    if (c.settings_exist) {
      // The store stays as it was, whole.
      EXPECT_EQ(p.stored_setting("originVersion"), "0.9") << c.label;
    }
  }
}

// ---- a large reset killed at random moments converges -------------------------------------

std::size_t entries_under(const stdfs::path& dir) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = stdfs::recursive_directory_iterator(dir, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// A reset of some ten thousand entries, killed at random moments again and again, then let
// run: it converges, the canary that links inside it point at stays, and the settings open
// cleanly. Kills land before, inside and after the deletions alike.
TEST(StorageKilledReset, ConvergesAndTheCanaryStays) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 400);
  int killed_mid_reset = 0;
  for (int round = 0; round < 4; ++round) {
    FixturePackage p;
    seed_canary(p);
    seed_large_reset(p, 20, 500);
    stdfs::create_directory_symlink(canary(p), p.data_dir() / "AssetBundle" / "d3" / "out");
    stdfs::create_directory_symlink(canary(p), p.data_dir() / "Logo" / "out");
    p.store_settings({{"originVersion", "0.9"}, {"resVersion", "3"}});
    const std::size_t seeded = entries_under(p.data_dir() / "AssetBundle");

    for (int kill_index = 0; kill_index < 3; ++kill_index) {
      Player player(p, {}, "killed");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
      player.kill_now();
      player.finish();
      expect_canary_intact(p);
      const std::size_t left = entries_under(p.data_dir() / "AssetBundle");
      if (left > 0 && left < seeded) ++killed_mid_reset;
    }
    const PlayerRun last = run_player(p);
    EXPECT_EQ(last.exit_code, 0) << "round " << round << ": " << last.err;
    EXPECT_THAT(last.out, ElementsAreArray(kNormal)) << last.err;
    EXPECT_EQ(tree(p.data_dir()), kSeededSurvivors) << "round " << round;
    expect_canary_intact(p);
    EXPECT_EQ(p.stored_setting("originVersion"), "1.0.0");
    EXPECT_EQ(p.stored_setting("resVersion"), std::nullopt);
    // The settings opened cleanly every time: nothing was moved aside as damaged.
    for (const auto& entry : stdfs::directory_iterator(p.home())) {
      EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("damaged")));
    }
  }
  RecordProperty("killed_mid_reset", killed_mid_reset);
}

}  // namespace
}  // namespace tarn::boot::testing
