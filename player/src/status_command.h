#pragma once

// tarn-player status PACKAGE [--home DIR] [--json]: what a home holds about hot updates.
namespace tarn::player {

// Runs the command on its own arguments (argv[0] is "status"); returns the exit code: 0 when
// it was shown, 2 for an unusable package or command line.
int run_status_command(int argc, char** argv);

}  // namespace tarn::player
