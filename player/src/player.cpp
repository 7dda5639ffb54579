#include "tarn/player/player.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "home_lock.h"
#include "tarn/boot/boot.h"
#include "tarn/crash_report_extern/crash_report_extern.h"
#include "tarn/sdk_extern/sdk_extern.h"

namespace tarn::player {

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

Player::Player(PlayerOptions options, std::vector<std::shared_ptr<engine::LogSink>> log_sinks)
    : Player(options, engine::PackageManifest::read(options.package_dir), std::move(log_sinks)) {}

Player::Player(PlayerOptions options, engine::PackageManifest manifest,
               std::vector<std::shared_ptr<engine::LogSink>> log_sinks)
    : options_(std::move(options)), manifest_(std::move(manifest)) {
  engine::Engine::Config config;
  config.package_dir = options_.package_dir;
  if (options_.home_dir && options_.home_dir->empty()) {
    throw std::invalid_argument("the home must not be empty (it would be the current folder)");
  }
  config.home_dir = options_.home_dir ? *options_.home_dir : default_home(manifest_.name);
  config.editor = options_.editor;
  // Held for the whole run, before anything in the home is read or written.
  lock_ = std::make_unique<HomeLock>(config.home_dir, options_.lock_wait);
  if (log_sinks.empty()) log_sinks.push_back(std::make_shared<engine::StdoutLogSink>());
  engine_ = std::make_unique<engine::Engine>(std::move(config), std::move(log_sinks));
}

Player::~Player() = default;

runtime::Host& Player::start_runtime() {
  runtime::HostOptions host_options;
  // A package without a managed folder simply has no modules of its own to offer.
  const std::filesystem::path managed = options_.package_dir / "managed";
  if (std::filesystem::is_directory(managed)) host_options.managed_dir = managed;
  host_options.expected_modules = manifest_.expected_modules;
  runtime::Host& host = runtime::Host::start(host_options);
  engine_->components().set_managed_provider(&host.component_provider());
  return host;
}

void Player::register_facades() {
  runtime::Host& host = runtime::Host::get();
  host.register_native_methods(sdk_extern::native_methods());
  host.register_native_methods(crash_report_extern::native_methods());
}

void Player::register_boot_shell() {
  boot::register_components(engine_->components());
}

void Player::start() {
  start_runtime();
  // The facades' implementations are in place before any game module can call them.
  register_facades();
  register_boot_shell();
}

void Player::load_boot_scene() {
  engine_->scenes().load_scene(engine::from_utf8(manifest_.boot_scene));
}

bool Player::run_frame() {
  engine_->scenes().run_frame();
  return engine_->scenes().has_pending_work();
}

std::uint64_t Player::run_until_idle() {
  std::uint64_t frames = 0;
  auto& scenes = engine_->scenes();
  while (scenes.has_pending_work() && (!options_.max_frames || frames < *options_.max_frames)) {
    scenes.run_frame();
    ++frames;
  }
  return frames;
}

void Player::save() {
  engine_->settings().save();
}

std::vector<std::string> Player::loaded_modules() {
  if (!runtime::Host::is_started()) return {};
  return runtime::Host::get().loaded_modules();
}

}  // namespace tarn::player
