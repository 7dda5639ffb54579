/*
 * Runs one app package on one home, and can also read a home's hot-update state without running
 * anything. Constructing a Player takes the home's lock and then builds the engine on that home.
 * start() brings up the managed runtime, the native methods and the boot components, and so comes
 * before load_boot_scene() and the frames. Frames run until no work is pending or the frame limit
 * is reached, and end_boot compares the loaded modules with the manifest once, when the boot scene
 * gives way or the run stops.
 */
#include "tarn/player/player.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "explain_sink.h"
#include "home_lock.h"
#include "tarn/boot/boot.h"
#include "tarn/crash_report_extern/crash_report_extern.h"
#include "tarn/engine/limits.h"
#include "tarn/engine/settings.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/runtime/engine_calls.h"
#include "tarn/sdk_extern/sdk_extern.h"

namespace tarn::player {

// With XDG_DATA_HOME=/data the app "demo" gets /data/tarn/demo. With XDG_DATA_HOME=data, which is
// relative, and HOME=/home/u it gets /home/u/.local/share/tarn/demo. Raises std::runtime_error
// when neither variable gives a folder.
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

// Takes no HomeLock, so it also works while a player holds the home, and the answer may then be
// out of date soon. Trouble with the settings is stored in the status, so the rest can still be
// shown; a fault in the manifest or in reading the version file goes to the caller.
HotUpdateStatus read_hot_update_status(const std::filesystem::path& package_dir,
                                       const std::optional<std::filesystem::path>& home_dir) {
  const engine::PackageManifest manifest = engine::PackageManifest::read(package_dir);
  HotUpdateStatus status;
  status.package_dir = package_dir;
  // default_home is called only when no home was given, so an explicit home works even with HOME
  // unset.
  status.home_dir = home_dir ? *home_dir : default_home(manifest.name);
  // Read up to the engine's cap for a resource, and decoded as the engine decodes one.
  const std::filesystem::path version_file = package_dir / "resources" / "AppVersion.txt";
  try {
    // A missing file is no error and leaves app_version unset.
    if (const auto bytes = files::read_file_if_present(version_file, files::Links::follow,
                                                       engine::limits::kResource)) {
      status.app_version = engine::to_utf8(engine::decode_text(*bytes));
    }
  } catch (const files::FileError& error) {
    // A folder or a pipe in its place is no version file; one that cannot be read is a fault.
    if (error.kind() != files::FileError::Kind::not_regular && error.error() != EISDIR) throw;
  }
  try {
    if (const auto settings = engine::read_stored_settings(status.home_dir / "settings.sqlite3")) {
      status.settings_exist = true;
      // A missing key gives nullopt, which keeps it apart from a key stored with an empty text.
      const auto stored = [&settings](engine::TextView key) -> std::optional<std::string> {
        const auto it = settings->find(engine::Text(key));
        if (it == settings->end()) return std::nullopt;
        return engine::to_utf8(it->second);
      };
      status.stored_app_version = stored(u"originVersion");
      status.stored_release = stored(u"hotUpdateRelease");
    }
  } catch (const std::exception& fault) {
    // Settings that failed to read still count as existing, so they are not mistaken for a home
    // where the app never ran.
    status.settings_exist = true;
    status.settings_problem = fault.what();
  }
  status.hot_update = boot::read_hot_update_state(status.home_dir / "files");
  return status;
}

// options is copied into the first argument, not moved: the order in which arguments are evaluated
// is not fixed, and a move could empty package_dir before the manifest is read from it.
Player::Player(PlayerOptions options, std::vector<std::shared_ptr<engine::LogSink>> log_sinks)
    : Player(options, engine::PackageManifest::read(options.package_dir), std::move(log_sinks)) {}

Player::Player(PlayerOptions options, engine::PackageManifest manifest,
               std::vector<std::shared_ptr<engine::LogSink>> log_sinks)
    : options_(std::move(options)), manifest_(std::move(manifest)) {
  engine::Engine::Config config;
  config.package_dir = options_.package_dir;
  // Checked before HomeLock, which would create and lock whatever folder it is given.
  if (options_.home_dir && options_.home_dir->empty()) {
    throw std::invalid_argument("the home must not be empty (it would be the current folder)");
  }
  config.home_dir = options_.home_dir ? *options_.home_dir : default_home(manifest_.name);
  config.editor = options_.editor;
  // Held for the whole run, before anything in the home is read or written.
  lock_ = std::make_unique<HomeLock>(config.home_dir, options_.lock_wait);
  if (log_sinks.empty()) log_sinks.push_back(std::make_shared<engine::StdoutLogSink>());
  // explain wins when both flags are set, as happens with --explain, since main always sets
  // brief_causes. With neither flag the engine gets a null explain sink.
  engine_ = std::make_unique<engine::Engine>(
      std::move(config), std::move(log_sinks),
      options_.explain ? std::shared_ptr<engine::ExplainSink>(std::make_shared<StderrExplainSink>())
      : options_.brief_causes ? std::make_shared<BriefCauseSink>()
                              : nullptr);
}

Player::~Player() = default;

runtime::Host& Player::start_runtime() {
  runtime::HostOptions host_options;
  // A package without a managed folder simply has no modules of its own to offer.
  const std::filesystem::path managed = options_.package_dir / "managed";
  if (std::filesystem::is_directory(managed)) host_options.managed_dir = managed;
  host_options.expected_modules = manifest_.expected_modules;
  runtime::Host& host = runtime::Host::start(host_options);
  // The engine is given addresses of the host's own objects, so the host has to stay alive for as
  // long as the engine uses them.
  engine_->components().set_managed_provider(&host.component_provider());
  engine_->scenes().set_frame_observer(&host.frame_observer());
  return host;
}

// Fetches the host through Host::get(), so start_runtime must have run before.
void Player::register_facades() {
  runtime::Host& host = runtime::Host::get();
  host.register_native_methods(sdk_extern::native_methods());
  host.register_native_methods(crash_report_extern::native_methods());
  // The platform surfaces' own calls into this engine.
  host.register_native_methods(runtime::engine_calls());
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

// Runs one frame and returns whether more work is pending.
bool Player::run_frame() {
  auto& scenes = engine_->scenes();
  scenes.run_frame();
  // The boot is over once the boot scene gave way to another.
  const std::vector<engine::Text> open = scenes.open_scenes();
  // Only the first open scene counts. With the boot scene "Boot", the list {Boot, Game} keeps the
  // boot going and {Game} ends it, while an empty list decides nothing.
  if (!boot_over_ && !open.empty() && open.front() != engine::from_utf8(manifest_.boot_scene)) {
    end_boot();
  }
  return scenes.has_pending_work();
}

// Returns the number of frames run. The limit is tested before each frame, so a max_frames of 0
// runs none.
std::uint64_t Player::run_until_idle() {
  std::uint64_t frames = 0;
  while (engine_->scenes().has_pending_work() &&
         (!options_.max_frames || frames < *options_.max_frames)) {
    run_frame();
    ++frames;
  }
  // A run that stops while still in the boot scene gets its module report here.
  if (!boot_over_) end_boot();
  return frames;
}

namespace {

engine::Text listed(const std::vector<std::string>& names) {
  engine::Text list;
  for (const std::string& name : names) {
    list += (list.empty() ? u"" : u", ") + engine::from_utf8(name);
  }
  return list;
}

}  // namespace

// The flag is set before the early return, so that run_frame does not call this again each frame
// when no explanations are wanted. With {A, B} expected and {B, C} loaded, the first note says 1
// of the 2 modules never loaded and names A, and the second names C.
void Player::end_boot() {
  boot_over_ = true;
  engine::Explanations& explanations = engine_->log().explanations();
  if (!explanations.wanted() || !runtime::Host::is_started()) return;
  const std::vector<std::string> loaded = runtime::Host::get().loaded_modules();
  const std::vector<std::string>& expected = manifest_.expected_modules;
  std::vector<std::string> never_loaded;
  for (const std::string& name : expected) {
    if (std::find(loaded.begin(), loaded.end(), name) == loaded.end()) never_loaded.push_back(name);
  }
  std::vector<std::string> unexpected;
  for (const std::string& name : loaded) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
      unexpected.push_back(name);
    }
  }
  if (!never_loaded.empty()) {
    explanations.note(u"at the end of the boot, " +
                      engine::from_utf8(std::to_string(never_loaded.size())) + u" of the " +
                      engine::from_utf8(std::to_string(expected.size())) +
                      u" modules app.json expects never loaded: " + listed(never_loaded));
  }
  if (!unexpected.empty()) {
    explanations.note(u"at the end of the boot, loaded modules that app.json does not expect: " +
                      listed(unexpected));
  }
}

void Player::save() {
  engine_->settings().save();
}

// Before the runtime is started the answer is an empty list, and Host::get() is not called.
std::vector<std::string> Player::loaded_modules() {
  if (!runtime::Host::is_started()) return {};
  return runtime::Host::get().loaded_modules();
}

}  // namespace tarn::player
