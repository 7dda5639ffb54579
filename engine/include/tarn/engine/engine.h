#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "tarn/engine/component.h"
#include "tarn/engine/log.h"
#include "tarn/engine/resources.h"
#include "tarn/engine/scene_manager.h"
#include "tarn/engine/settings.h"
#include "tarn/engine/text.h"

namespace tarn::engine {

// One engine per process, made by the player (or a test): it owns the log, the built-in
// resources, the stored settings, the component registry and the scenes of one app package
// running in one home directory.
//   <package>/resources  built-in text resources     <home>/files            the data directory
//   <package>/scenes     built-in scenes             <home>/settings.sqlite3 the stored settings
//   <package>/streaming  files shipped in the package (the read root)
class Engine {
 public:
  struct Config {
    std::filesystem::path package_dir;
    std::filesystem::path home_dir;
    bool editor = false;  // the authoring-editor flag
  };

  // Creates <home>/files when missing and opens the settings. Becomes current().
  // `log_sinks` and `explain_sink` (none: explanations are not wanted) are installed in the
  // log before anything else is made, so that no line is lost (opening the settings may
  // already report one). Raises Fault when another engine exists, IoFault when the data
  // directory cannot be made.
  explicit Engine(Config config, std::vector<std::shared_ptr<LogSink>> log_sinks = {},
                  std::shared_ptr<ExplainSink> explain_sink = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process; raises Fault when there is none.
  static Engine& current();

  Log& log() { return log_; }
  const BuiltinResources& resources() const { return resources_; }
  Settings& settings() { return *settings_; }
  ComponentRegistry& components() { return components_; }
  SceneManager& scenes() { return *scenes_; }

  bool is_editor() const { return config_.editor; }
  // The app's writable data directory (<home>/files) and the directory of files shipped in
  // the package (<package>/streaming), in the engine's text, without a trailing separator.
  const Text& persistent_data_path() const { return data_path_; }
  const Text& streaming_assets_path() const { return streaming_path_; }
  const Config& config() const { return config_; }
  // A path for a person to read: a path inside the package as the package folder gives it
  // ("streaming/code.bundle"), one inside the home as "home/files/...", any other unchanged.
  Text shown_path(TextView path) const;

 private:
  Config config_;
  Log log_;
  BuiltinResources resources_;
  std::unique_ptr<Settings> settings_;
  ComponentRegistry components_;
  std::unique_ptr<SceneManager> scenes_;
  Text data_path_;
  Text streaming_path_;
};

}  // namespace tarn::engine
