// The stored settings file as the engine opens it at start: any bytes in settings.sqlite3
// open as a store, or are moved aside whole (kept, byte for byte) and the store starts
// empty; either way a change saved reads back after a reopen. Each input is written to a
// temporary home, made once and removed at exit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tarn/engine/fault.h"
#include "tarn/engine/log.h"
#include "tarn/engine/settings.h"

namespace {

namespace fs = std::filesystem;

const fs::path& home() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz_settings.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(home(), ignored);
    });
    return fs::path(pattern);
  }();
  return dir;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::engine;
  for (const auto& entry : fs::directory_iterator(home())) fs::remove_all(entry.path());
  const fs::path file = home() / "settings.sqlite3";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary);
    out << input;
    if (!out) std::abort();
  }

  Log log;
  bool saved = false;
  {
    Settings settings(file, log);
    (void)settings.get(u"originVersion");
    settings.set(u"fuzz", u"value");
    try {
      settings.save();
      saved = true;
    } catch (const Fault&) {
      // A store that opened but cannot take a write keeps the change pending.
    }
  }
  // A file moved aside is kept whole.
  for (const auto& entry : fs::directory_iterator(home())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("settings.sqlite3.damaged-") && name.find('-', 25) == std::string::npos &&
        !name.ends_with("-journal") && contents(entry.path()) != input) {
      __builtin_trap();
    }
  }
  if (saved) {
    Settings again(file, log);
    if (again.get(u"fuzz") != Text(u"value")) __builtin_trap();
  }
  return 0;
}
