// The benchmark runner: Google Benchmark's own flags, the console table, then the ratios of
// each hot path to its baseline. With a non-console --benchmark_format the library's own
// reporter is used and no ratio table is printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>

#include "ratios.h"

int main(int argc, char** argv) {
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    constexpr const char* kFormat = "--benchmark_format=";
    if (std::strncmp(argv[i], kFormat, std::strlen(kFormat)) == 0 &&
        std::strcmp(argv[i] + std::strlen(kFormat), "console") != 0) {
      console = false;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    tarn::bench::RatioReporter reporter(isatty(STDOUT_FILENO) != 0
                                            ? benchmark::ConsoleReporter::OO_Color
                                            : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
