#include "tarn/player/app.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "tarn/engine/package.h"

namespace tarn::player {

namespace {

// One line on standard error, whatever the message holds.
void report(std::string_view message) {
  std::string line = "tarn-player: ";
  for (char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  std::cerr << line << std::endl;
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& fault) {
    return fault.what();
  } catch (...) {
    return "unknown fault";
  }
}

int run_player(Player& player, const WireFunction& wire) {
  if (wire) wire(player);
  player.load_boot_scene();
  player.run_until_idle();
  try {
    player.save();
  } catch (...) {
    report("cannot save the settings: " + describe_current_exception());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int run_app(const PlayerOptions& options, const WireFunction& wire) {
  // An unusable package is told apart from a run that fails: read app.json on its own first.
  engine::PackageManifest manifest;
  try {
    manifest = engine::PackageManifest::read(options.package_dir);
  } catch (...) {
    report(describe_current_exception());
    return kExitBadPackage;
  }
  try {
    Player player(options, std::move(manifest));
    return run_player(player, wire);
  } catch (...) {
    report(describe_current_exception());
    return kExitFailure;
  }
}

void print_loaded_modules(std::ostream& out) {
  for (const std::string& name : Player::loaded_modules()) out << "module: " << name << '\n';
  out.flush();
}

}  // namespace tarn::player
