// tarn-embed-example PACKAGE HOME [FRAMES]: boots an app package inside this program through
// tarn's embedding API, runs it until it settles (or for FRAMES frames), saves its settings and
// says what ran. Log lines of the engine come to this program's own sink.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "tarn/player/player.h"
#include "tarn/version.h"

namespace {

// Every engine log line, prefixed so that the embedding program's own output stays apart.
class PrefixedSink : public tarn::engine::LogSink {
 public:
  void write(tarn::engine::LogLevel level, tarn::engine::TextView message) override {
    std::cout << "[game] " << (level == tarn::engine::LogLevel::error ? "error: " : "info: ")
              << tarn::engine::to_utf8(message) << '\n';
    // Flushed line by line: managed code writes to the same standard output through its own
    // stream, and a pipe would otherwise get this program's lines late, out of order.
    std::cout.flush();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: tarn-embed-example PACKAGE HOME [FRAMES]  (tarn " << TARN_VERSION << ")\n";
    return 2;
  }
  try {
    tarn::player::PlayerOptions options;
    options.package_dir = argv[1];
    options.home_dir = argv[2];
    if (argc == 4) options.max_frames = std::strtoull(argv[3], nullptr, 10);

    tarn::player::Player player(options, {std::make_shared<PrefixedSink>()});
    std::cout << "embedding " << player.manifest().name << " with tarn " << TARN_VERSION
              << std::endl;
    player.start();  // the run time, the facades, managed components, the boot shell
    player.load_boot_scene();
    const std::uint64_t frames = player.run_until_idle();
    player.save();

    std::cout << "ran " << frames << " frame(s), " << tarn::player::Player::loaded_modules().size()
              << " module(s) loaded\n";
    return 0;
  } catch (const std::exception& fault) {
    std::cerr << "tarn-embed-example: " << fault.what() << '\n';
    return 1;
  }
}
