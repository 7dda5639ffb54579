// Stored settings: 1000 changes committed by one save (one transaction) against 1000 changes
// each followed by its own save. The store is a real SQLite file with full syncs at commit.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ratios.h"
#include "tarn/engine/log.h"
#include "tarn/engine/settings.h"
#include "tarn/engine/text.h"
#include "tarn/test_support/temp_dir.h"

namespace {

using tarn::engine::Text;

constexpr int kChanges = 1000;

std::vector<Text> keys() {
  std::vector<Text> out;
  for (int i = 0; i < kChanges; ++i) {
    out.push_back(tarn::engine::from_utf8("player.option." + std::to_string(i)));
  }
  return out;
}

// Every round writes new values, so that every save has something to commit.
Text value(long round, int index) {
  return tarn::engine::from_utf8("value-" + std::to_string(round) + "-" + std::to_string(index));
}

// Gives round_body a new store in its own directory on each call, with store and keys set up
// outside the timed loop. The declaration order matters: settings is destroyed before the log it
// was given and before the directory that holds its file.
template <typename Round>
void run(benchmark::State& state, Round round_body) {
  try {
    tarn::test_support::TempDir dir;
    tarn::engine::Log log;
    tarn::engine::Settings settings(dir / "settings.sqlite3", log);
    const std::vector<Text> names = keys();
    long round = 0;
    for (auto _ : state) round_body(settings, names, ++round);
    // kIsRate divides by the elapsed time: 5 iterations in 2 s are 5000 changes, shown as 2500 per
    // second.
    state.counters["changes"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kChanges, benchmark::Counter::kIsRate);
  } catch (const std::exception& e) {
    // Catches failures of the setup as well as of a round, and reports the benchmark as skipped.
    state.SkipWithError(e.what());
  }
}

void one_save(benchmark::State& state) {
  run(state, [](tarn::engine::Settings& settings, const std::vector<Text>& names, long round) {
    for (int i = 0; i < kChanges; ++i) settings.set(names[i], value(round, i));
    settings.save();
  });
}

void save_each(benchmark::State& state) {
  run(state, [](tarn::engine::Settings& settings, const std::vector<Text>& names, long round) {
    for (int i = 0; i < kChanges; ++i) {
      settings.set(names[i], value(round, i));
      settings.save();
    }
  });
}

[[maybe_unused]] const bool registered = [] {
  // Real time, since waiting for the disk at a commit uses little CPU time and would hardly show
  // otherwise.
  benchmark::RegisterBenchmark("Settings/set1000_save_once", one_save)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Settings/set_save_1000", save_each)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // One iteration makes kChanges changes on both sides, so the ratio of iteration times is also
  // the ratio per change.
  tarn::bench::compare("Settings/set_save_1000", "Settings/set1000_save_once",
                       "1000 set()+save() pairs against 1000 set() calls and one save()");
  return true;
}();

}  // namespace
