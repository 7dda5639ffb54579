#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace tarn::bench {

// Declares that the benchmark named `subject` is to be read against the one named `baseline`:
// when both ran, the closing table shows subject time / baseline time per iteration.
void compare(std::string subject, std::string baseline, std::string what);

// The console table, plus a closing table of the declared ratios. Times come from this run of
// this process only.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options);
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  struct Sample {
    double seconds = 0;  // sum of per-iteration real times over the repetitions
    int count = 0;
  };
  std::vector<std::pair<std::string, Sample>> samples_;
};

}  // namespace tarn::bench
