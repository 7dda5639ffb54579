#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/engine/engine.h"
#include "tarn/engine/log.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::boot::testing {

// A real engine on a fresh package and home in a temporary directory, its log recorded.
// Built-in resources may be written before or after the engine is made: they are read on
// each lookup.
class EngineOnTempDir {
 public:
  explicit EngineOnTempDir(bool editor = false);

  engine::Engine& engine() { return *engine_; }
  std::filesystem::path package() const { return dir_ / "package"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path data_dir() const { return home() / "files"; }
  std::filesystem::path streaming() const { return package() / "streaming"; }
  const std::filesystem::path& outside() const { return outside_; }

  // resources/<name>.txt with exactly these bytes.
  void write_resource(std::string_view name, std::string_view bytes) const;
  std::vector<engine::RecordingLogSink::Line> log_lines() const { return log_->lines(); }

 private:
  test_support::TempDir dir_;
  std::filesystem::path outside_;  // beside package and home; nothing may delete here
  std::shared_ptr<engine::RecordingLogSink> log_;
  std::unique_ptr<engine::Engine> engine_;
};

using test_support::tree;

engine::Text text(std::string_view utf8);

}  // namespace tarn::boot::testing
