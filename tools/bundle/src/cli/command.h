#pragma once

#include <CLI/CLI.hpp>
#include <span>

namespace tarn::tools::cli {

// What a subcommand leaves for main() to return. Hard failures are raised as tools::Fault
// (main prints one line and exits 1); a subcommand that finishes but finds faults in its
// input, like check, sets a non-zero exit code here.
struct CommandStatus {
  int exit_code = 0;
};

// Adds one subcommand, with its options and its callback, to the tarn-bundle app.
using AddCommand = void (*)(CLI::App& app, CommandStatus& status);

void add_pack_command(CLI::App& app, CommandStatus& status);
void add_list_command(CLI::App& app, CommandStatus& status);
void add_check_command(CLI::App& app, CommandStatus& status);
void add_keygen_command(CLI::App& app, CommandStatus& status);
void add_sign_command(CLI::App& app, CommandStatus& status);
void add_verify_command(CLI::App& app, CommandStatus& status);

// Every subcommand of tarn-bundle, in the order --help lists them.
std::span<const AddCommand> all_commands();

}  // namespace tarn::tools::cli
