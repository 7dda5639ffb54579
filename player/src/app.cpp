#include "tarn/player/app.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "tarn/engine/log.h"
#include "tarn/engine/package.h"
#include "tarn/files/entry.h"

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

// Counts the error-level lines of the run: any one of them makes the run a failure.
class ErrorCounter final : public engine::LogSink {
 public:
  void write(engine::LogLevel level, engine::TextView) override {
    if (level == engine::LogLevel::error) errors_.fetch_add(1, std::memory_order_relaxed);
  }
  bool any() const { return errors_.load(std::memory_order_relaxed) > 0; }

 private:
  std::atomic<std::uint64_t> errors_{0};
};

int run_player(Player& player, const ErrorCounter& errors, const WireFunction& wire) {
  if (wire) wire(player);
  player.load_boot_scene();
  player.run_until_idle();
  try {
    player.save();
  } catch (...) {
    report("cannot save the settings: " + describe_current_exception());
    return kExitFailure;
  }
  return errors.any() ? kExitFailure : kExitOk;
}

// A game's source folder (as new-game lays it out) holds its built app package in package/:
// when the folder given has no streaming/ of its own but package/app.json is there, the
// user most likely meant that.
void hint_at_built_package(const std::filesystem::path& dir) {
  std::error_code error;
  const std::filesystem::path built = dir / "package";
  if (std::filesystem::is_directory(dir / "streaming", error)) return;
  if (!files::regular_file_present(built / "app.json")) return;
  report("note: " + dir.string() + " looks like a game's source folder, not its app package: " +
         "the package built from it is " + built.string() + " (run tarn-player " + built.string() +
         ")");
}

}  // namespace

int run_app(const PlayerOptions& options, const WireFunction& wire) {
  if (options.home_dir && options.home_dir->empty()) {
    report("the home must not be empty (it would be the current folder)");
    return kExitBadPackage;
  }
  engine::PackageManifest manifest;
  try {
    manifest = engine::PackageManifest::read(options.package_dir);
  } catch (...) {
    report(describe_current_exception());
    hint_at_built_package(options.package_dir);
    return kExitBadPackage;
  }
  hint_at_built_package(options.package_dir);
  try {
    const auto errors = std::make_shared<ErrorCounter>();
    Player player(options, std::move(manifest),
                  {std::make_shared<engine::StdoutLogSink>(), errors});
    return run_player(player, *errors, wire);
  } catch (const HomeBusy& busy) {
    report(busy.what());
    return kExitBadPackage;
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
