// app.json as the engine reads it from a package folder: any content is a manifest that keeps
// its rules or a Fault naming the file and the reason, never a crash. Each input is written to
// app.json in a temporary package folder, made once and removed at exit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tarn/engine/fault.h"
#include "tarn/engine/package.h"

namespace {

namespace fs = std::filesystem;

const fs::path& package_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz_app_json.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(package_dir(), ignored);
    });
    return fs::path(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(package_dir() / "app.json", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) std::abort();
  }
  try {
    const auto manifest = tarn::engine::PackageManifest::read(package_dir());
    if (manifest.name.empty() || manifest.boot_scene.empty()) __builtin_trap();
    if (manifest.name == "." || manifest.name == ".." ||
        manifest.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
      __builtin_trap();
    }
    std::set<std::string> seen;
    for (const std::string& module : manifest.expected_modules) {
      if (module.empty() || !seen.insert(module).second) __builtin_trap();
    }
  } catch (const tarn::engine::Fault& fault) {
    if (std::string(fault.what()).find("app.json: ") == std::string::npos) __builtin_trap();
  }
  return 0;
}
