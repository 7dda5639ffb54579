// Whatever goes wrong with what lies under the write root, the shipped game runs again by the
// third start, and the set-aside slot's reason.txt says why in the failure's own words. Each
// start is a tarn-player process of its own; updates are signed by the real minisign.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "expected_lines.h"
#include "fixture_package.h"
#include "player_process.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"

namespace tarn::boot::testing {
namespace {

namespace stdfs = std::filesystem;
using test_support::lines_of;
using test_support::read_file;
using test_support::run_process;
using test_support::write_file;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The shipped game: the read root's three modules and its game scene.
const Lines kShipped = Lines{"info: B00", "GamePlay: module initializer ran", "scene: Game"} +
                       modules({"FrameworkConfig", "Main", "GamePlay"});
// The same, with a game scene that also has Game.Entry from the shipped Main.
const Lines kShippedEntry =
    Lines{"info: B00", "GamePlay: module initializer ran", "scene: Game", "game: shipped"} +
    modules({"FrameworkConfig", "Main", "GamePlay"});

// The package's publisher as the real minisign makes and signs: its key is the package's
// CodeSigningKey.
class Minisign {
 public:
  explicit Minisign(const FixturePackage& p) : dir_(p.home().parent_path() / "minisign") {
    stdfs::create_directories(dir_);
    const auto made = run_process({TARN_MINISIGN, "-G", "-W", "-p", (dir_ / "m.pub").string(), "-s",
                                   (dir_ / "m.key").string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    p.set_resource("CodeSigningKey", read_file(dir_ / "m.pub"));
  }
  void sign(const stdfs::path& file, std::uint64_t release = 2,
            const std::string& app = "1.0.0") const {
    const auto signed_run = run_process(
        {TARN_MINISIGN, "-S", "-s", (dir_ / "m.key").string(), "-m", file.string(), "-t",
         R"({"app":")" + app + R"(","release":)" + std::to_string(release) + "}"});
    EXPECT_EQ(signed_run.exit_code, 0) << signed_run.err;
  }

 private:
  stdfs::path dir_;
};

stdfs::path code_file(const FixturePackage& p) {
  return p.data_dir() / "code.bundle";
}
stdfs::path scenes_file(const FixturePackage& p) {
  return p.data_dir() / "scenes.bundle";
}
stdfs::path trial_record(const FixturePackage& p) {
  return p.data_dir() / "hot-update" / "trial";
}
stdfs::path slot(const FixturePackage& p, const std::string& name, int n = 1) {
  return p.data_dir() / "hot-update" / "set-aside" / name / std::to_string(n);
}

// Code under the write root whose manifest loads one module, signed by minisign.
void deliver_code(const FixturePackage& p, const Minisign& signer, const std::string& module,
                  const std::string& build) {
  FixturePackage::write_bundle(code_file(p), {entry("files", module + ".dll\n"),
                                              entry(module + ".dll", fixture_module(build))});
  signer.sign(code_file(p));
}

// A game scene: the probe with `label`, then components of the given types, each with the
// field label = `component_label`.
std::string game_scene(const std::string& label, const std::vector<std::string>& types,
                       const std::string& component_label = "update") {
  std::string json = R"({"objects": [{"name": "Game", "components": [)"
                     R"({"type": "Fixture.SceneProbe, boot.fixture.probe", "fields": {"label": ")" +
                     label + R"("}})";
  for (const std::string& type : types) {
    json += R"(, {"type": ")" + type + R"(", "fields": {"label": ")" + component_label + R"("}})";
  }
  return json + "]}]}";
}

void deliver_scenes(const FixturePackage& p, const std::vector<std::string>& types) {
  FixturePackage::write_bundle(scenes_file(p), {entry("Game.scene", game_scene("update", types))});
}

// The shipped game scene names Game.Entry too, as an update's would.
void ship_scene_with_entry(const FixturePackage& p) {
  FixturePackage::write_bundle(
      p.streaming() / "scenes.bundle",
      {entry("Game.scene", game_scene("Game", {"Game.Entry, Main"}, "shipped"))});
}

// A socket bound at `path`, left there when the test's end of it closes.
void make_socket(const stdfs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  ASSERT_LT(text.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(fd);
}

// The first half of a good bundle: what a killed download leaves.
void cut_in_half(const stdfs::path& file) {
  stdfs::resize_file(file, stdfs::file_size(file) / 2);
}

struct Failure {
  const char* label;
  std::function<void(const FixturePackage&, const Minisign&)> arrange;
  int failed_starts;  // starts before the shipped game runs again (0: the first one runs it)
  Lines shipped;      // what a start of the shipped game prints
  const char* slot;   // set-aside/<slot>/1 holds what was set aside; "" for nothing
  std::vector<std::string> slot_files;  // besides reason.txt
  std::vector<std::string> words;       // the failure's own words, in reason.txt and on stderr
  bool unprivileged = false;            // run as another user: modes bind it, not root
};
void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.label;
}

class NeverBricked : public ::testing::TestWithParam<Failure> {};

TEST_P(NeverBricked, TheShippedGameRunsByTheThirdStartAndTheReasonNamesTheFailure) {
  const Failure& f = GetParam();
  FixturePackage p;
  stdfs::create_directories(p.data_dir());
  const Minisign signer(p);
  f.arrange(p, signer);
  std::optional<uid_t> run_as;
  if (f.unprivileged && ::geteuid() == 0) {
    run_as = kNobody;
    hand_home_to(p, kNobody);
  }
  std::string all_err;
  for (int start = 1; start <= f.failed_starts + 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Player player(p, {}, "start" + std::to_string(start), std::nullopt, run_as);
    const Finished run = player.finish();
    ASSERT_FALSE(run.hung);
    all_err += run.err;
    if (start <= f.failed_starts) {
      EXPECT_THAT(lines_of(run.out), Not(ElementsAreArray(f.shipped))) << run.err;
      continue;
    }
    EXPECT_THAT(lines_of(run.out), ElementsAreArray(f.shipped)) << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_FALSE(stdfs::exists(trial_record(p)));
  if (std::string(f.slot).empty()) {
    EXPECT_FALSE(stdfs::exists(p.data_dir() / "hot-update" / "set-aside"));
    return;
  }
  for (const std::string& file : f.slot_files) {
    EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(slot(p, f.slot) / file))) << file;
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(p.data_dir() / file))) << file;
  }
  EXPECT_FALSE(stdfs::exists(slot(p, f.slot, 2))) << "one slot for the whole update";
  const std::string reason = read_file(slot(p, f.slot) / "reason.txt");
  for (const std::string& words : f.words) {
    EXPECT_THAT(reason, HasSubstr(words));
    EXPECT_THAT(all_err, HasSubstr(words));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeverBricked,
    ::testing::Values(
        // 1. The update's own scenes go aside with its code, in one slot.
        Failure{
            "startThrowsInTheUpdatesScene",
            [](const FixturePackage& p, const Minisign& s) {
              ship_scene_with_entry(p);
              deliver_code(p, s, "Main", "start_throws/Main");
              deliver_scenes(p, {"Game.Entry, Main"});
              // A loose module the update kept beside its code goes with it.
              write_file(p.data_dir() / "Extra.dll", fixture_module("BattleMain"));
              s.sign(p.data_dir() / "Extra.dll");
            },
            2,
            kShippedEntry,
            "code.bundle",
            {"code.bundle", "code.bundle.minisig", "scenes.bundle", "Extra.dll",
             "Extra.dll.minisig"},
            {"InvalidOperationException", "the update's first scene cannot start", "Game.Entry"}},
        // 2. A first scene that names a component its code lacks is never confirmed.
        Failure{"scenesNameAComponentTheCodeLacks",
                [](const FixturePackage& p, const Minisign& s) {
                  deliver_code(p, s, "Main", "Main");
                  deliver_scenes(p, {"Game.Entry, Main", "Game.Missing, Main"});
                },
                2,
                kShipped,
                "code.bundle",
                {"code.bundle", "code.bundle.minisig", "scenes.bundle"},
                {"Game.Missing", "could not be made"}},
        Failure{"failFastWhileTheUpdateLoads",
                [](const FixturePackage& p, const Minisign& s) {
                  deliver_code(p, s, "FailFastOnLoad", "FailFastOnLoad");
                  deliver_scenes(p, {});
                },
                2,
                kShipped,
                "code.bundle",
                {"code.bundle", "code.bundle.minisig", "scenes.bundle"},
                {"FailFast", "a hot update that cannot start"}},
        // A loader code is a failed start of the update that gave it.
        Failure{"updateManifestNamesAMissingModule",
                [](const FixturePackage& p, const Minisign& s) {
                  FixturePackage::write_code_bundle(code_file(p), "Main.dll\nMissing.dll\n");
                  s.sign(code_file(p));
                  deliver_scenes(p, {});
                },
                2,
                kShipped,
                "code.bundle",
                {"code.bundle", "code.bundle.minisig", "scenes.bundle"},
                {"loader result 31"}},
        // An update for the app version before an app-store update takes its scenes along.
        Failure{"staleUpdateTakesItsScenes",
                [](const FixturePackage& p, const Minisign& s) {
                  FixturePackage::write_code_bundle(code_file(p), "Main.dll\n");
                  s.sign(code_file(p), 2, "0.9");
                  deliver_scenes(p, {"Game.Entry, Main"});
                },
                0,
                kShipped,
                "code.bundle",
                {"code.bundle", "code.bundle.minisig", "scenes.bundle"},
                {"signed for app version \"0.9\""}},
        // 3. A write-root scene bundle that does not open, with code and without.
        Failure{"truncatedScenesWithTheirCode",
                [](const FixturePackage& p, const Minisign& s) {
                  deliver_code(p, s, "Main", "Main");
                  deliver_scenes(p, {"Game.Entry, Main"});
                  cut_in_half(scenes_file(p));
                },
                2,
                kShipped,
                "code.bundle",
                {"code.bundle", "code.bundle.minisig", "scenes.bundle"},
                {"does not open as a bundle"}},
        Failure{"truncatedScenesAlone",
                [](const FixturePackage& p, const Minisign&) {
                  deliver_scenes(p, {});
                  cut_in_half(scenes_file(p));
                },
                0,
                kShipped,
                "scenes.bundle",
                {"scenes.bundle"},
                {"does not open as a bundle"}},
        Failure{"socketAsScenes",
                [](const FixturePackage& p, const Minisign&) { make_socket(scenes_file(p)); },
                0,
                kShipped,
                "scenes.bundle",
                {"scenes.bundle"},
                {"socket, not a plain file"}},
        Failure{"pipeAsScenes",
                [](const FixturePackage& p, const Minisign&) {
                  ASSERT_EQ(::mkfifo(scenes_file(p).c_str(), 0600), 0);
                },
                0,
                kShipped,
                "scenes.bundle",
                {"scenes.bundle"},
                {"named pipe, not a plain file"}},
        Failure{"unreadableScenes",
                [](const FixturePackage& p, const Minisign&) {
                  deliver_scenes(p, {});
                  stdfs::permissions(scenes_file(p), stdfs::perms::none);
                },
                0,
                kShipped,
                "scenes.bundle",
                {"scenes.bundle"},
                {"Permission denied"},
                /*unprivileged=*/true},
        Failure{"scenesWithoutTheFirstScene",
                [](const FixturePackage& p, const Minisign&) {
                  FixturePackage::write_bundle(scenes_file(p),
                                               {entry("Other.scene", game_scene("update", {}))});
                },
                0,
                kShipped,
                "scenes.bundle",
                {"scenes.bundle"},
                {"no entry 'Game.scene'"}},
        Failure{"scenesAloneWhoseFirstSceneFails",
                [](const FixturePackage& p, const Minisign&) {
                  deliver_scenes(p, {"Game.Missing, Main"});
                },
                1,
                kShipped,
                "scenes.bundle",
                {"scenes.bundle"},
                {"Game.Missing"}},
        // 9. Only a plain file is code: anything else there means the shipped code, no 12.
        Failure{"pipeAsCode",
                [](const FixturePackage& p, const Minisign&) {
                  ASSERT_EQ(::mkfifo(code_file(p).c_str(), 0600), 0);
                },
                0,
                kShipped,
                "code.bundle",
                {"code.bundle"},
                {"named pipe, not a plain file"}},
        Failure{"socketAsCode",
                [](const FixturePackage& p, const Minisign&) { make_socket(code_file(p)); },
                0,
                kShipped,
                "code.bundle",
                {"code.bundle"},
                {"socket"}},
        Failure{"directoryAsCode",
                [](const FixturePackage& p, const Minisign&) {
                  stdfs::create_directories(code_file(p));
                },
                0,
                kShipped,
                "",
                {},
                {}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(NeverBricked, AGoodUpdateWithCodeAndScenesIsConfirmedAtItsFirstStart) {
  FixturePackage p;
  const Minisign signer(p);
  deliver_code(p, signer, "Main", "Main");
  deliver_scenes(p, {"Game.Entry, Main"});
  const Lines update = Lines{"info: B00", "scene: update", "game: update"} + modules({"Main"});
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    Player player(p, {}, "start" + std::to_string(start));
    const Finished run = player.finish();
    EXPECT_THAT(lines_of(run.out), ElementsAreArray(update)) << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Only the note naming the update that loaded.
    EXPECT_THAT(run.err,
                ::testing::MatchesRegex("note: hot update: release 2 loaded from "
                                        "home/files/code.bundle \\(digest [0-9a-f]+\\.\\.\\.\\); "
                                        "it is on trial until the first game scene "
                                        "starts\n"));
    EXPECT_FALSE(stdfs::exists(trial_record(p)));
    EXPECT_EQ(p.stored_setting("hotUpdateRelease"), "2");
  }
}

// 7. A confirmation that cannot save is no failed start: the release is saved at the next start
// that can, and the update is never counted against, however many such starts come first.
TEST(NeverBricked, AConfirmationThatCannotSaveIsNotAFailedStart) {
  FixturePackage p;
  const Minisign signer(p);
  {
    // The settings store is made by a start that can write it.
    Player first(p, {}, "first");
    ASSERT_EQ(first.finish().exit_code, 0);
  }
  deliver_code(p, signer, "Main", "Main");
  const Lines update = Lines{"info: B00", "scene: Game"} + modules({"Main"});
  // Room for the trial record, not for a commit of the settings.
  constexpr rlim_t kFileSizeLimit = 1024;
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    Player limited(p, {}, "limited" + std::to_string(start), kFileSizeLimit);
    const Finished run = limited.finish();
    EXPECT_THAT(lines_of(run.out), ElementsAreArray(update)) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot be saved now")) << run.err;
    EXPECT_EQ(p.stored_setting("hotUpdateRelease"), std::nullopt);
    EXPECT_THAT(read_file(trial_record(p)), HasSubstr("confirmed release: 2"));
  }
  Player unlimited(p, {}, "unlimited");
  const Finished run = unlimited.finish();
  EXPECT_THAT(lines_of(run.out), ElementsAreArray(update)) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(p.stored_setting("hotUpdateRelease"), "2");
  EXPECT_FALSE(stdfs::exists(trial_record(p)));
  EXPECT_FALSE(stdfs::exists(p.data_dir() / "hot-update" / "set-aside"));
}

// A small file system of its own mounted over a folder for the life of the test: a disk that
// can be filled. Needs the right to mount (root in a container that allows it).
class SmallDisk {
 public:
  explicit SmallDisk(const stdfs::path& at) : at_(at) {
    mounted_ = ::mount("tarn-test", at.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

  // Fills it with files of one page until nothing more fits, then frees `pages` of them.
  void fill_leaving(int pages) {
    std::vector<stdfs::path> fillers;
    const std::string page(4096, 'x');
    for (int n = 0;; ++n) {
      const stdfs::path file = at_ / ("filler-" + std::to_string(n));
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      const bool whole = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
      ::close(fd);
      if (!whole) {
        stdfs::remove(file);
        break;
      }
      fillers.push_back(file);
    }
    for (int n = 0; n < pages && !fillers.empty(); ++n) {
      stdfs::remove(fillers.back());
      fillers.pop_back();
    }
  }
  void empty_fillers() {
    for (const auto& entry : stdfs::directory_iterator(at_)) {
      if (entry.path().filename().string().starts_with("filler-")) stdfs::remove(entry.path());
    }
  }

 private:
  stdfs::path at_;
  bool mounted_ = false;
};

TEST(NeverBricked, AConfirmationOnAFullDiskIsNotAFailedStart) {
  FixturePackage p;
  SmallDisk disk(p.home());
  if (!disk.mounted())
    GTEST_SKIP() << "no right to mount a small file system: " << std::strerror(errno);
  const Minisign signer(p);
  {
    Player first(p, {}, "first");
    ASSERT_EQ(first.finish().exit_code, 0);
  }
  deliver_code(p, signer, "Main", "Main");
  const Lines update = Lines{"info: B00", "scene: Game"} + modules({"Main"});
  // One page left: room for the trial record, not for a commit of the settings.
  disk.fill_leaving(1);
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    Player full(p, {}, "full" + std::to_string(start));
    const Finished run = full.finish();
    EXPECT_THAT(lines_of(run.out), ElementsAreArray(update)) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot be saved now")) << run.err;
    EXPECT_EQ(p.stored_setting("hotUpdateRelease"), std::nullopt);
  }
  disk.empty_fillers();
  Player roomy(p, {}, "roomy");
  const Finished run = roomy.finish();
  EXPECT_THAT(lines_of(run.out), ElementsAreArray(update)) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(p.stored_setting("hotUpdateRelease"), "2");
  EXPECT_FALSE(stdfs::exists(trial_record(p)));
  EXPECT_FALSE(stdfs::exists(p.data_dir() / "hot-update" / "set-aside"));
}

// 8. Temporary files of writes that were killed part-way are cleared by the next start; only
// plain files of that name, only in that folder.
TEST(NeverBricked, LeftoverTemporaryFilesAreRemovedAtTheNextStart) {
  FixturePackage p;
  const stdfs::path hot = p.data_dir() / "hot-update";
  stdfs::create_directories(hot / ".tmp-folder");
  write_file(hot / ".tmp-Ab12Cd34Ef56", "half a record");
  write_file(hot / ".tmp-x", "");
  write_file(hot / "kept", "not a leftover");
  Player player(p, {}, "start");
  const Finished run = player.finish();
  EXPECT_THAT(lines_of(run.out), ElementsAreArray(kShipped)) << run.err;
  EXPECT_FALSE(stdfs::exists(hot / ".tmp-Ab12Cd34Ef56"));
  EXPECT_FALSE(stdfs::exists(hot / ".tmp-x"));
  EXPECT_TRUE(stdfs::is_directory(hot / ".tmp-folder"));
  EXPECT_TRUE(stdfs::exists(hot / "kept"));
}

// 8. A count of failed starts read from the record saturates: however large, it never wraps
// into a fresh trial, and the update goes aside at once.
class SavedCount : public ::testing::TestWithParam<const char*> {};

TEST_P(SavedCount, SaturatesAndSetsTheUpdateAside) {
  FixturePackage p;
  const Minisign signer(p);
  ship_scene_with_entry(p);
  deliver_code(p, signer, "Main", "kills_itself/Main");
  {
    Player killed(p, {}, "killed");
    EXPECT_EQ(killed.finish().signal, SIGKILL);
  }
  std::string record = read_file(trial_record(p));
  const std::string count = "failed starts: 0\n";
  ASSERT_NE(record.find(count), std::string::npos) << record;
  record.replace(record.find(count), count.size(),
                 "failed starts: " + std::string(GetParam()) + "\n");
  write_file(trial_record(p), record);

  Player next(p, {}, "next");
  const Finished run = next.finish();
  EXPECT_THAT(lines_of(run.out), ElementsAreArray(kShippedEntry)) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(read_file(slot(p, "code.bundle") / "reason.txt"), HasSubstr("2 starts in a row"));
}

INSTANTIATE_TEST_SUITE_P(Counts, SavedCount,
                         ::testing::Values("2147483647", "18446744073709551616",
                                           "99999999999999999999999999999999"),
                         [](const auto& param_info) {
                           return "digits" + std::to_string(std::strlen(param_info.param));
                         });

}  // namespace
}  // namespace tarn::boot::testing
