#include "tarn/engine/engine.h"

#include <atomic>
#include <system_error>

#include "tarn/engine/fault.h"

namespace tarn::engine {

namespace {

std::atomic<Engine*> current_engine{nullptr};

// An absolute path in the engine's text, '/' between folders, no separator at the end.
Text path_text(const std::filesystem::path& path) {
  std::string text = std::filesystem::absolute(path).lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return from_utf8(text);
}

}  // namespace

Engine::Engine(Config config, std::vector<std::shared_ptr<LogSink>> log_sinks)
    : config_(std::move(config)), resources_(config_.package_dir / "resources") {
  Engine* expected = nullptr;
  if (!current_engine.compare_exchange_strong(expected, this)) {
    throw Fault("an engine already exists in this process; only one may run at a time");
  }
  try {
    for (auto& sink : log_sinks) log_.add_sink(std::move(sink));
    std::filesystem::path data_dir = config_.home_dir / "files";
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error || !std::filesystem::is_directory(data_dir)) {
      throw IoFault("cannot create the data directory " + data_dir.generic_string() + ": " +
                    (error ? error.message() : std::string("a file is in the way")));
    }
    data_path_ = path_text(data_dir);
    streaming_path_ = path_text(config_.package_dir / "streaming");
    // The settings live beside the data directory, so that wiping it leaves them alone.
    settings_ = std::make_unique<Settings>(config_.home_dir / "settings.sqlite3", log_);
    scenes_ = std::make_unique<SceneManager>(config_.package_dir / "scenes", components_, log_);
  } catch (...) {
    current_engine.store(nullptr);
    throw;
  }
}

Engine::~Engine() {
  // The scenes go first, while their components can still reach this engine.
  scenes_.reset();
  current_engine.store(nullptr);
}

Engine& Engine::current() {
  Engine* engine = current_engine.load();
  if (engine == nullptr) throw Fault("no engine is running in this process");
  return *engine;
}

}  // namespace tarn::engine
