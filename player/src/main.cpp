// tarn-player PACKAGE [--home DIR] [--editor] [--frames N] [--lock-wait S] [--explain]: runs a
// package. tarn-player status PACKAGE [--home DIR] [--json]: what its home holds about hot
// updates.
#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "status_command.h"
#include "tarn/player/app.h"
#include "tarn/version.h"

int main(int argc, char** argv) {
  // A closed standard output must not kill the player half-way (and lose the settings).
  std::signal(SIGPIPE, SIG_IGN);
  // Nor may a file-size limit: a write past it then fails with EFBIG and ends as a clean
  // error naming the file, as a full disk does.
  std::signal(SIGXFSZ, SIG_IGN);
  // A subcommand of its own, read before the run's options: PACKAGE may be any folder name.
  if (argc >= 2 && std::string(argv[1]) == "status") {
    return tarn::player::run_status_command(argc - 1, argv + 1);
  }
  try {
    CLI::App cli{
        "Runs an app package: reads PACKAGE/app.json, loads its boot scene and runs frames "
        "until no work is pending, then saves the stored settings.\n"
        "Engine log lines go to standard output, the player's own messages to standard error.\n"
        "Exit codes: 0 done with no error line, 1 an error line was logged or the run failed, "
        "2 unusable package or command line, or the home is held by another player. A native "
        "crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) is one line on standard error, and the "
        "process dies of the signal (a shell sees 128 + its number, 139 for SIGSEGV), never 0.\n"
        "tarn-player status PACKAGE [--home DIR] [--json] shows what the home holds about hot "
        "updates (see tarn-player status --help).",
        "tarn-player"};
    cli.set_version_flag("--version", std::string("tarn-player ") + TARN_VERSION);
    // A usage error is one line on standard error, named like every other message of ours.
    cli.failure_message([](const CLI::App*, const CLI::Error& e) {
      return std::string("tarn-player: ") + e.what() + " (see --help)\n";
    });
    std::string package;
    std::string home;
    bool editor = false;
    bool print_modules = false;
    bool explain = false;
    std::uint64_t frames = 0;
    cli.add_option("PACKAGE", package, "The app package folder (holding app.json)")->required();
    auto* home_option = cli.add_option(
        "--home", home,
        "The app's home folder, for its data directory files/ and its settings.sqlite3 "
        "(default: $XDG_DATA_HOME or ~/.local/share, then tarn/<app name>)");
    cli.add_flag("--editor", editor,
                 "Run as inside the authoring editor (the engine reports the editor flag)");
    cli.add_flag("--print-modules", print_modules,
                 "At exit, print \"module: <name>\" for each module loaded through the run "
                 "time's module loader, in load order");
    cli.add_flag("--explain", explain,
                 "After each error-level line, one more line on standard error says what "
                 "happened, naming files, entries and lines; notes on standard error also say "
                 "what went wrong without a line (modules that never loaded, a resource beside "
                 "a near name, a HotUpate text that only looks like \"0\"). Without it, each "
                 "of the boot's codes (11, 12, 21, B02, ...) is followed by its cause in short, "
                 "and notes say only what a run should not hide (code loading off, a missing "
                 "AppVersion, the update that loaded, a copy set aside). Standard output is the "
                 "same with or without it");
    auto* frames_option = cli.add_option(
        "--frames", frames, "Run at most N frames (default: until no work is pending)");
    // Checked as text first: a negative count must not wrap into a huge one.
    frames_option->check(CLI::Validator(
        [](const std::string& value) -> std::string {
          std::uint64_t count = 0;
          auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
          if (!value.empty() && error == std::errc() && end == value.data() + value.size()) {
            return {};
          }
          return "'" + value + "' is not a whole number of frames (0 or more)";
        },
        "", "frame count"));
    frames_option->type_name("N");
    double lock_wait_seconds = 10;
    cli.add_option("--lock-wait", lock_wait_seconds,
                   "Seconds to wait while another player runs on the same home (default 10)")
        ->check(CLI::Range(0.0, 86400.0))
        // A NaN passes the range check (every comparison with it is false), and turning it
        // into milliseconds is undefined.
        ->check(CLI::Validator(
            [](const std::string& value) -> std::string {
              const double seconds = std::strtod(value.c_str(), nullptr);
              return std::isfinite(seconds) ? std::string()
                                            : "'" + value + "' is not a number of seconds";
            },
            "", "finite"))
        ->type_name("SECONDS");
    home_option->type_name("DIR");

    try {
      cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
      int code = cli.exit(error);
      return code == 0 ? 0 : tarn::player::kExitBadPackage;
    }

    if (home_option->count() > 0 && home.empty()) {
      std::cerr << "tarn-player: --home: the home must not be empty (it would be the current "
                   "folder)"
                << std::endl;
      return tarn::player::kExitBadPackage;
    }

    tarn::player::PlayerOptions options;
    options.package_dir = package;
    if (home_option->count() > 0) options.home_dir = home;
    options.lock_wait =
        std::chrono::milliseconds(static_cast<std::int64_t>(lock_wait_seconds * 1000));
    options.editor = editor;
    if (frames_option->count() > 0) options.max_frames = frames;
    options.explain = explain;
    options.brief_causes = true;
    const int code = tarn::player::run_app(options);
    if (print_modules) tarn::player::print_loaded_modules(std::cout);
    return code;
  } catch (const std::exception& fault) {
    std::cerr << "tarn-player: " << fault.what() << std::endl;
  } catch (...) {
    std::cerr << "tarn-player: unknown fault" << std::endl;
  }
  return tarn::player::kExitFailure;
}
