#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarn/boot/hot_update_state.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/log.h"
#include "tarn/engine/package.h"
#include "tarn/runtime/host.h"

// The embedding API: runs an app package inside another program, as tarn-player does.
//
//   tarn::player::Player player({.package_dir = "game", .home_dir = "home"});
//   player.start();             // run time, facades, managed components, boot shell
//   player.load_boot_scene();
//   player.run_until_idle();
//   player.save();
//
// One Player per process at a time (the engine is one per process), and the run time starts
// at most once per process: Mono cannot be started again after it stops.
namespace tarn::player {

struct PlayerOptions {
  std::filesystem::path package_dir;
  std::optional<std::filesystem::path> home_dir;  // none: default_home(<app name>)
  bool editor = false;                            // the engine reports the authoring editor
  std::optional<std::uint64_t> max_frames;        // for run_until_idle; none: no bound
  // Explanations on standard error (one after each error-level line, and notes of what went
  // wrong without a line); off, the engine makes none.
  bool explain = false;
  // Without `explain`: after each of the boot shell's codes, one line on standard error with
  // its cause in short (and once a pointer to --explain), and notes of what the person
  // running the app should know (code loading off, the update that loaded). tarn-player
  // turns it on; off (and without `explain`), the engine makes no explanations.
  bool brief_causes = false;
  // How long to wait for another player on the same home to finish.
  std::chrono::milliseconds lock_wait{10000};
};

// Another player holds the home for longer than this one was willing to wait.
class HomeBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HomeLock;

// Where an app keeps its home when none is given: $XDG_DATA_HOME (when set to an absolute
// path) or else $HOME/.local/share, then tarn/<app name>. Raises std::runtime_error when
// neither variable gives a directory.
std::filesystem::path default_home(const std::string& app_name);

// What a home holds about hot updates, for a person: which code the last start chose, the
// stored release, the trial, the set-aside copies. Read without running anything and without
// changing the home (another player may be running on it).
struct HotUpdateStatus {
  std::filesystem::path package_dir;
  std::filesystem::path home_dir;
  std::optional<std::string> app_version;         // the package's "AppVersion" text, in UTF-8
  std::optional<std::string> stored_app_version;  // the stored setting "originVersion"
  std::optional<std::string> stored_release;      // the stored setting "hotUpdateRelease"
  bool settings_exist = false;
  std::string settings_problem;  // why the stored settings could not be read; empty when read
  boot::HotUpdateState hot_update;
};

// Reads app.json of `package_dir` (for the default home) and the home's state. Raises
// engine::Fault for an unusable package (as Player does) and std::runtime_error when no home
// can be found.
HotUpdateStatus read_hot_update_status(const std::filesystem::path& package_dir,
                                       const std::optional<std::filesystem::path>& home_dir);

class Player {
 public:
  // Reads <package>/app.json, locks the home, then makes the engine for the package and the
  // home: its data directory and settings open, log lines go to `log_sinks` (standard output
  // when empty). The home stays locked as long as the player: two players on one home would
  // reset, load and save over each other. Raises engine::Fault for an unusable package (naming
  // app.json and the reason), std::invalid_argument for an empty home (it would be the current
  // folder), HomeBusy when another player keeps the home past options.lock_wait, and
  // std::runtime_error, engine::IoFault or engine::Fault when the home or the engine cannot be
  // made.
  explicit Player(PlayerOptions options,
                  std::vector<std::shared_ptr<engine::LogSink>> log_sinks = {});
  // The same with app.json already read (`manifest` is what PackageManifest::read gave).
  Player(PlayerOptions options, engine::PackageManifest manifest,
         std::vector<std::shared_ptr<engine::LogSink>> log_sinks = {});
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  const PlayerOptions& options() const { return options_; }
  const engine::PackageManifest& manifest() const { return manifest_; }
  engine::Engine& engine() { return *engine_; }

  // The steps of start(), for a program that adds its own between them.
  // Starts the run time with the package's managed/ folder on its search path and the
  // package's expected modules, and makes it the engine's provider of managed components and
  // the observer of its frames (the platform surfaces' frame count, time and scene events).
  // Raises runtime::Fault when the run time was started before in this process.
  runtime::Host& start_runtime();
  // Registers the native facades' methods and the platform surfaces' calls into the engine
  // (runtime::engine_calls) with the run time: before any game module that calls them runs.
  // Needs start_runtime().
  void register_facades();
  // Registers the boot shell's components (the boot component and the code-module loader).
  void register_boot_shell();
  // All three, in that order.
  void start();

  // Loads the boot scene that app.json names.
  void load_boot_scene();
  // Runs one frame; true while work is still pending afterwards. The frame in which the boot
  // scene gives way to another ends the boot: with explanations on, the modules app.json
  // expects that never loaded (and those loaded that it does not expect) are noted then.
  bool run_frame();
  // Runs frames until nothing is pending, or options().max_frames have run; returns how many
  // ran. A boot that never ended is noted as over at the end of the run.
  std::uint64_t run_until_idle();
  // Saves the stored settings. Raises engine::Fault (or IoFault) when they cannot be saved.
  void save();

  // Names of the modules loaded through the run time's module loader, in load order; none
  // when the run time was never started.
  static std::vector<std::string> loaded_modules();

 private:
  PlayerOptions options_;
  engine::PackageManifest manifest_;
  std::unique_ptr<HomeLock> lock_;  // released after the engine is gone
  std::unique_ptr<engine::Engine> engine_;
  bool boot_over_ = false;

  void end_boot();
};

}  // namespace tarn::player
