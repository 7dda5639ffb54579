#pragma once

#include <functional>
#include <iosfwd>

#include "tarn/player/player.h"

// tarn-player's own logic on top of the embedding API (player.h): exit codes and one error line.
namespace tarn::player {

// Exit codes of tarn-player.
inline constexpr int kExitOk = 0;  // the run wrote no error-level line
// The run wrote an error-level line (a loader code, B01, B02, an engine fault, a managed
// exception), or the run itself failed (home, engine, settings).
inline constexpr int kExitFailure = 1;
// The package or the command line is unusable, or another player holds the home.
inline constexpr int kExitBadPackage = 2;

// What connects the package's needs to the new player before its boot scene loads: Player::start
// for tarn-player; tests run the player with their own.
using WireFunction = std::function<void(Player& player)>;

// Runs the package: makes the player (log lines to standard output; the home is locked for the
// run), wires it with `wire`, loads the boot scene and runs frames until no work is pending or
// `max_frames` have run, then saves the settings. Every failure is one line on standard error
// and an exit code; no exception leaves. The code is kExitFailure when any error-level line
// was logged, even if the run went to its end.
int run_app(const PlayerOptions& options, const WireFunction& wire = &Player::start);

// One line "module: <name>" per module loaded through the run time's module loader, in load
// order; nothing when the run time was never started.
void print_loaded_modules(std::ostream& out);

}  // namespace tarn::player
