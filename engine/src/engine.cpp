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

Engine::Engine(Config config, std::vector<std::shared_ptr<LogSink>> log_sinks,
               std::shared_ptr<ExplainSink> explain_sink)
    : config_(std::move(config)),
      resources_(config_.package_dir / "resources", &log_.explanations()) {
  Engine* expected = nullptr;
  if (!current_engine.compare_exchange_strong(expected, this)) {
    throw Fault("an engine already exists in this process; only one may run at a time");
  }
  try {
    for (auto& sink : log_sinks) log_.add_sink(std::move(sink));
    log_.explanations().set_sink(std::move(explain_sink));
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

Text Engine::shown_path(TextView path) const {
  const Text package = path_text(config_.package_dir) + u"/";
  const Text home = path_text(config_.home_dir) + u"/";
  // The longer root first: a home may lie inside the package folder.
  const bool home_first = home.size() > package.size();
  for (int pass = 0; pass < 2; ++pass) {
    const bool home_pass = (pass == 0) == home_first;
    const Text& root = home_pass ? home : package;
    if (path.starts_with(root)) {
      return (home_pass ? Text(u"home/") : Text()) + Text(path.substr(root.size()));
    }
  }
  return Text(path);
}

Engine& Engine::current() {
  Engine* engine = current_engine.load();
  if (engine == nullptr) throw Fault("no engine is running in this process");
  return *engine;
}

}  // namespace tarn::engine
