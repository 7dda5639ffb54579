#pragma once

#include <map>
#include <string>
#include <vector>

#include "fixture_package.h"

namespace tarn::boot::testing {

struct PlayerRun {
  int exit_code = -1;
  std::vector<std::string> out;  // standard output, line by line
  std::string err;
};

// Runs tarn-player on the package and its home, as its own process, with --print-modules
// and `extra` options; `env` is set for the player alone.
PlayerRun run_player(const FixturePackage& package, const std::vector<std::string>& extra = {},
                     const std::map<std::string, std::string>& env = {});

}  // namespace tarn::boot::testing
