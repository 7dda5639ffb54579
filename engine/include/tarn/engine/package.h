#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn::engine {

// <package>/app.json: {"name": "...", "bootScene": "Boot", "expectedModules": ["...", ...]}
struct PackageManifest {
  std::string name;
  std::string boot_scene;
  std::vector<std::string> expected_modules;

  // Raises Fault naming the file and the reason when it is missing or invalid.
  static PackageManifest read(const std::filesystem::path& package_dir);
};

}  // namespace tarn::engine
