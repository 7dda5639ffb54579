#pragma once

#include <CLI/CLI.hpp>
#include <span>

namespace tarn::tools::cli {

// Exit status of every tarn-bundle command: 0 when it did what was asked, kExitFailed when a
// check or a verification failed or the work could not be done (each reason on standard
// error), kExitUsage when the command line itself is wrong.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What a subcommand leaves for main() to return. Hard failures are raised as tools::Fault
// (main prints one line and exits kExitFailed); a usage error found in a callback is raised
// as a CLI::ParseError (kExitUsage); a subcommand that finishes but finds faults in its input,
// like check, sets exit_code here.
struct CommandStatus {
  int exit_code = 0;
};

// Adds one subcommand, with its options and its callback, to the tarn-bundle app.
using AddCommand = void (*)(CLI::App& app, CommandStatus& status);

void add_pack_command(CLI::App& app, CommandStatus& status);
void add_pack_code_command(CLI::App& app, CommandStatus& status);
void add_new_game_command(CLI::App& app, CommandStatus& status);
void add_list_command(CLI::App& app, CommandStatus& status);
void add_check_command(CLI::App& app, CommandStatus& status);
void add_keygen_command(CLI::App& app, CommandStatus& status);
void add_sign_command(CLI::App& app, CommandStatus& status);
void add_verify_command(CLI::App& app, CommandStatus& status);

// Every subcommand of tarn-bundle, in the order --help lists them.
std::span<const AddCommand> all_commands();

}  // namespace tarn::tools::cli
