// Does one thing a sanitized build must catch, named by its argument, and exits 0 when nothing
// caught it. The sanitized tree's suite runs it once per fault and expects the sanitizer's
// report: a build that lost its instrumentation fails there, not by letting faults through.
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Opaque to the optimiser, so that it cannot fold the faults away at compile time.
volatile int g_index = 16;
volatile int g_addend = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarn_sanitizer_probe heap-overflow|signed-overflow\n");
    return 2;
  }
  if (std::strcmp(argv[1], "heap-overflow") == 0) {
    auto bytes = std::make_unique<char[]>(16);
    bytes[g_index] = 1;
    std::printf("wrote past the end unnoticed: %d\n", bytes[0]);
  } else if (std::strcmp(argv[1], "signed-overflow") == 0) {
    int value = std::numeric_limits<int>::max();
    value += g_addend;
    std::printf("overflowed unnoticed: %d\n", value);
  } else {
    std::fprintf(stderr, "tarn_sanitizer_probe: unknown fault '%s'\n", argv[1]);
    return 2;
  }
  return 0;
}
