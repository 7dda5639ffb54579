#pragma once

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
// and `extra` options.
PlayerRun run_player(const FixturePackage& package, const std::vector<std::string>& extra = {});

}  // namespace tarn::boot::testing
