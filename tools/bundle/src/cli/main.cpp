// tarn-bundle: packs, lists, checks and signs bundle files (four lead bytes, then a ZIP
// archive). Exit status: 0 success, 1 a failed check or verification or work that could not be
// done, 2 a usage error; every command the same.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "command.h"
#include "tarn/version.h"

namespace {

using tarn::tools::cli::kExitFailed;
using tarn::tools::cli::kExitUsage;

// CLI11 signals --help and --version as errors of its own with exit code 0; every other parse
// error is a usage error.
bool is_help_or_version(const CLI::ParseError& e) {
  return e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Packs, lists, checks and signs bundle files: four lead bytes, then a ZIP archive.",
               "tarn-bundle"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tarn-bundle ") + TARN_VERSION);
  app.footer(
      "Exit status: 0 success, 1 a failed check or verification (or work that could not be "
      "done), 2 a usage error.");
  // Usage errors, like every other error, are one line.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("tarn-bundle: ") + e.what() + " (see --help)\n";
  });
  tarn::tools::cli::CommandStatus status;
  for (const tarn::tools::cli::AddCommand add : tarn::tools::cli::all_commands()) {
    add(app, status);
  }
  try {
    // Name an unknown command instead of only saying that one is required.
    if (argc > 1 && argv[1][0] != '-') app.get_subcommand(argv[1]);
  } catch (const CLI::OptionNotFound&) {
    std::cerr << "tarn-bundle: unknown command \"" << argv[1] << "\" (see --help)\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return is_help_or_version(e) ? code : kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "tarn-bundle: " << e.what() << '\n';
    return kExitFailed;
  }
  return status.exit_code;
}
