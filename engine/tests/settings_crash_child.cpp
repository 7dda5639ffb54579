// Sets and saves stored settings in a loop until it is killed. After each save it prints
// the number just committed, so the parent knows what must have reached the file.
//
//   settings_crash_child FILE PREFIX
//
// Iteration i sets PREFIX<i> = "<i>" and PREFIX"last" = "<i>", then saves.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "tarn/engine/log.h"
#include "tarn/engine/settings.h"

int main(int argc, char** argv) {
  using namespace tarn::engine;
  if (argc != 3) {
    std::fprintf(stderr, "usage: settings_crash_child FILE PREFIX\n");
    return 2;
  }
  try {
    Log log;
    Settings settings(argv[1], log);
    const Text prefix = from_utf8(argv[2]);
    for (long i = 0;; ++i) {
      const Text number = from_utf8(std::to_string(i));
      settings.set(prefix + number, number);
      settings.set(prefix + u"last", number);
      settings.save();
      const std::string line = std::to_string(i) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "settings_crash_child: %s\n", error.what());
    return 1;
  }
}
