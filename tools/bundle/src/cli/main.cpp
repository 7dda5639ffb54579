// tarn-bundle: packs, lists and checks bundle files (four lead bytes, then a ZIP archive).
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "command.h"

int main(int argc, char** argv) {
  CLI::App app{"Packs, lists and checks bundle files: four lead bytes, then a ZIP archive.",
               "tarn-bundle"};
  app.require_subcommand(1);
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
    return 1;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::cerr << "tarn-bundle: " << e.what() << '\n';
    return 1;
  }
  return status.exit_code;
}
