// A game scene that names a managed component with a slip of the keyboard (in its field, its
// class or its module) gets a "did you mean" in the error line, with the real player; a name
// near nothing gets none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture_package.h"
#include "player_run.h"

namespace tarn::boot::testing {
namespace {

struct SlipCase {
  const char* label;
  const char* type;
  const char* field;
  const char* error;  // the error line's end
};
void PrintTo(const SlipCase& c, std::ostream* os) {
  *os << c.label;
}

class ManagedComponentSlip : public ::testing::TestWithParam<SlipCase> {};

TEST_P(ManagedComponentSlip, GetsADidYouMeanInItsErrorLine) {
  const SlipCase& c = GetParam();
  FixturePackage package;
  const std::string scene = std::string(R"({"objects": [{"name": "Game", "components": [
      {"type": ")") + c.type +
                            R"(", "fields": {")" + c.field + R"(": "x"}}]}]})";
  package.write_bundle(package.streaming() / "scenes.bundle", {entry("Game.scene", scene)});
  const PlayerRun run = run_player(package);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  std::vector<std::string> errors;
  for (const std::string& line : run.out) {
    if (line.starts_with("error: ")) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(run.out);
  EXPECT_THAT(errors[0], ::testing::EndsWith(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Slips, ManagedComponentSlip,
    ::testing::Values(SlipCase{"field", "Game.Entry, Main", "lable",
                               "field \"lable\" does not exist; did you mean \"label\"?"},
                      SlipCase{"fieldCase", "Game.Entry, Main", "Label",
                               "field \"Label\" does not exist; did you mean \"label\"?"},
                      SlipCase{"fieldNearNothing", "Game.Entry, Main", "colour",
                               "field \"colour\" does not exist"},
                      SlipCase{"className", "Game.Entyr, Main", "label",
                               "module Main has no class Game.Entyr; did you mean \"Game.Entry\"?"},
                      SlipCase{"namespace", "Gaem.Entry, Main", "label",
                               "module Main has no class Gaem.Entry; did you mean \"Game.Entry\"?"},
                      SlipCase{"classNearNothing", "Game.Lobby, Main", "label",
                               "module Main has no class Game.Lobby"},
                      SlipCase{"module", "Game.Entry, Mian", "label",
                               "module Mian is not loaded and not found; did you mean \"Main\"?"},
                      // A module of the managed folder counts too, loaded or not.
                      SlipCase{"managedModule", "Fixture.SceneProbe, boot.fixture.prbe", "label",
                               "module boot.fixture.prbe is not loaded and not found; did you mean "
                               "\"boot.fixture.probe\"?"},
                      SlipCase{"moduleNearNothing", "Game.Entry, Elsewhere", "label",
                               "module Elsewhere is not loaded and not found"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace tarn::boot::testing
