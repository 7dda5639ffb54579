/*
 * Collects the pairs declared through compare and prints, after the console table, how the mean
 * real time of each subject relates to that of its baseline. ReportRuns adds up per-iteration
 * times under each benchmark's name and passes the runs on to the console reporter. Finalize looks
 * up both names of each pair, so it has to come after the runs.
 */
#include "ratios.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

namespace tarn::bench {
namespace {

struct Comparison {
  std::string subject;
  std::string baseline;
  std::string what;
};

// A function-local static is built on first use, so static initializers in other files can call
// compare in whatever order they run.
std::vector<Comparison>& comparisons() {
  static std::vector<Comparison> all;
  return all;
}

// Leaves out suffixes such as real_time, which UseRealTime adds to the printed name, so that keys
// equal the names given to compare.
std::string key_of(const benchmark::BenchmarkReporter::Run& run) {
  const auto& name = run.run_name;
  return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

}  // namespace

void compare(std::string subject, std::string baseline, std::string what) {
  comparisons().push_back({std::move(subject), std::move(baseline), std::move(what)});
}

RatioReporter::RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
    const std::string key = key_of(run);
    auto it = std::find_if(samples_.begin(), samples_.end(),
                           [&](const auto& entry) { return entry.first == key; });
    if (it == samples_.end()) it = samples_.insert(samples_.end(), {key, Sample{}});
    // A run of 1000 iterations that took 2 s adds 0.002 s.
    it->second.seconds += run.real_accumulated_time / static_cast<double>(run.iterations);
    ++it->second.count;
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  auto mean = [&](const std::string& key) -> double {
    for (const auto& [name, sample] : samples_) {
      if (name == key && sample.count > 0) return sample.seconds / sample.count;
    }
    return 0;
  };
  std::ostream& out = GetOutputStream();
  bool header = false;
  for (const Comparison& c : comparisons()) {
    const double subject = mean(c.subject);
    const double baseline = mean(c.baseline);
    // A mean of 0 marks a benchmark without a usable run, for example one filtered out.
    if (subject <= 0 || baseline <= 0) continue;
    if (!header) {
      out << "\nRatios (real time per iteration, subject / baseline, this run):\n";
      header = true;
    }
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%10.3fx", subject / baseline);
    out << "  " << ratio << "  " << c.subject << "  vs  " << c.baseline << "\n"
        << "               " << c.what << "\n";
  }
  out.flush();
}

}  // namespace tarn::bench
