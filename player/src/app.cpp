#include "tarn/player/app.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "explain_sink.h"
#include "home_lock.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/log.h"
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

int run_engine(const PlayerOptions& options, const engine::PackageManifest& manifest,
               const WireFunction& wire) {
  engine::Engine::Config config;
  config.package_dir = options.package_dir;
  config.home_dir = options.home_dir ? *options.home_dir : default_home(manifest.name);
  config.editor = options.editor;
  // Held for the whole run, before anything in the home is read or written.
  const HomeLock lock(config.home_dir, options.lock_wait);
  const auto errors = std::make_shared<ErrorCounter>();
  engine::Engine engine(std::move(config), {std::make_shared<engine::StdoutLogSink>(), errors},
                        options.explain ? std::make_shared<StderrExplainSink>() : nullptr);

  if (wire) wire(engine, manifest);

  auto& scenes = engine.scenes();
  const engine::Text boot_scene = engine::from_utf8(manifest.boot_scene);
  scenes.load_scene(boot_scene);
  std::uint64_t frames = 0;
  bool boot_over = false;
  while (scenes.has_pending_work() && (!options.max_frames || frames < *options.max_frames)) {
    scenes.run_frame();
    ++frames;
    // The boot is over once the boot scene gave way to another.
    const std::vector<engine::Text> open = scenes.open_scenes();
    if (!boot_over && !open.empty() && open.front() != boot_scene) {
      boot_over = true;
      explain_module_set(engine, manifest);
    }
  }
  if (!boot_over) explain_module_set(engine, manifest);

  try {
    engine.settings().save();
  } catch (...) {
    report("cannot save the settings: " + describe_current_exception());
    return kExitFailure;
  }
  return errors->any() ? kExitFailure : kExitOk;
}

}  // namespace

std::filesystem::path default_home(const std::string& app_name) {
  std::filesystem::path data_home;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules say a relative value is to be ignored.
  if (xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute()) {
    data_home = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      throw std::runtime_error("no home directory: set HOME or XDG_DATA_HOME, or pass --home");
    }
    data_home = std::filesystem::path(home) / ".local" / "share";
  }
  return data_home / "tarn" / app_name;
}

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
    return kExitBadPackage;
  }
  try {
    return run_engine(options, manifest, wire);
  } catch (const HomeBusy& busy) {
    report(busy.what());
    return kExitBadPackage;
  } catch (...) {
    report(describe_current_exception());
    return kExitFailure;
  }
}

}  // namespace tarn::player
