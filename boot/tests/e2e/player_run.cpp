/*
 * Builds the player's command line, runs it through run_process and reduces the result to one exit
 * code, the error text and the output split into lines.
 */
#include "player_run.h"

#include "tarn/test_support/process.h"

namespace tarn::boot::testing {

PlayerRun run_player(const FixturePackage& package, const std::vector<std::string>& extra,
                     const std::map<std::string, std::string>& env) {
  // env(1) sets the variables and then is the player (exec): its end is the player's.
  std::vector<std::string> argv;
  if (!env.empty()) argv.push_back("/usr/bin/env");
  // These must precede the player's path: env runs the first argument without '='.
  for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
  argv.insert(argv.end(), {TARN_PLAYER_EXE, package.package().string(), "--home",
                           package.home().string(), "--print-modules"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  const test_support::ProcessResult result = test_support::run_process(argv);

  PlayerRun run;
  // A death by signal is folded in as shells do: signal 9 gives 137.
  run.exit_code = result.signal != 0 ? 128 + result.signal : result.exit_code;
  run.err = result.err;
  std::size_t start = 0;
  while (start < result.out.size()) {
    std::size_t end = result.out.find('\n', start);
    // An unterminated last line still counts: "a\n\nb" gives "a", "" and "b", while a final
    // newline adds no empty line.
    if (end == std::string::npos) end = result.out.size();
    run.out.push_back(result.out.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

}  // namespace tarn::boot::testing
