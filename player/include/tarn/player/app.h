#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tarn/player/wiring.h"

namespace tarn::player {

// Exit codes of tarn-player.
inline constexpr int kExitOk = 0;  // the run wrote no error-level line
// The run wrote an error-level line (a loader code, B01, B02, an engine fault, a managed
// exception), or the run itself failed (home, engine, settings).
inline constexpr int kExitFailure = 1;
// The package or the command line is unusable, or another player holds the home.
inline constexpr int kExitBadPackage = 2;

struct PlayerOptions {
  std::filesystem::path package_dir;
  std::optional<std::filesystem::path> home_dir;  // none: default_home(<app name>)
  bool editor = false;
  std::optional<std::uint64_t> max_frames;  // none: until no work is pending
  bool explain = false;  // explanations on standard error (see StderrExplainSink)
  // How long to wait for another player on the same home to finish.
  std::chrono::milliseconds lock_wait{10000};
};

// Where an app keeps its home when none is given: $XDG_DATA_HOME (when set to an absolute
// path) or else $HOME/.local/share, then tarn/<app name>. Raises std::runtime_error when
// neither variable gives a directory.
std::filesystem::path default_home(const std::string& app_name);

// Runs the package: reads its app.json, makes the engine (log lines to standard output),
// wires it with `wire`, loads the boot scene and runs frames until no work is pending or
// `max_frames` have run, then saves the settings. The home is locked for the run. Every
// failure is one line on standard error and an exit code; no exception leaves. The code is
// kExitFailure when any error-level line was logged, even if the run went to its end.
int run_app(const PlayerOptions& options, const WireFunction& wire = wire_app);

}  // namespace tarn::player
