/*
 * Sets up a real engine over package and outside folders made in one temporary directory, and
 * shares its recording log sink with the engine so that tests can read the lines back.
 */
#include "engine_on_temp_dir.h"

namespace tarn::boot::testing {

EngineOnTempDir::EngineOnTempDir(bool editor)
    : outside_(dir_ / "outside"), log_(std::make_shared<engine::RecordingLogSink>()) {
  std::filesystem::create_directories(package() / "resources");
  std::filesystem::create_directories(streaming());
  std::filesystem::create_directories(outside_);
  // The home folder is handed over without being created here, unlike the package's folders.
  engine_ = std::make_unique<engine::Engine>(
      engine::Engine::Config{.package_dir = package(), .home_dir = home(), .editor = editor},
      std::vector<std::shared_ptr<engine::LogSink>>{log_});
}

void EngineOnTempDir::write_resource(std::string_view name, std::string_view bytes) const {
  test_support::write_file(package() / "resources" / (std::string(name) + ".txt"), bytes);
}

engine::Text text(std::string_view utf8) {
  return engine::from_utf8(utf8);
}

}  // namespace tarn::boot::testing
