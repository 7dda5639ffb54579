// The image validator over real class-library images, next to one BLAKE2b pass (libsodium's
// crypto_generichash) over the same bytes: what a digest of the image would cost, the least
// any check that reads every byte can cost. The validator runs with the threads it uses in
// the run time, and on one thread. Its share of Mono's load is in tarn_bench_boot.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "parallel_jobs.h"
#include "ratios.h"
#include "tarn/image/image.h"
#include "tarn/image/validate_threads.h"
#include "tarn/test_support/temp_dir.h"

namespace {

struct ImageFile {
  const char* label;
  const char* path;
};

// The position in this array is the index that image_bytes, validate and checksum take. Labels
// must stay unique: they end the benchmark names, and two images under one label would have their
// times averaged together in the ratio table.
constexpr ImageFile kImages[] = {
    {"mscorlib", "/usr/lib/mono/4.5/mscorlib.dll"},
    {"System", "/usr/lib/mono/4.5/System.dll"},
    {"System.Xml", "/usr/lib/mono/4.5/System.Xml.dll"},
    {"System.Core", "/usr/lib/mono/4.5/System.Core.dll"},
    {"Mono.CSharp", "/usr/lib/mono/4.5/Mono.CSharp.dll"},
    {"System.Windows.Forms", "/usr/lib/mono/4.5/System.Windows.Forms.dll"},
};

// Read once per process, on first use.
const std::vector<std::byte>& image_bytes(std::size_t index) {
  // Sized once for all the images and never resized, so a returned reference stays valid while
  // other images are read.
  static std::vector<std::vector<std::byte>> cache(std::size(kImages));
  auto& bytes = cache[index];
  // Empty means not read yet. If read_file throws, the entry stays empty and the next benchmark of
  // that image tries again.
  if (bytes.empty()) {
    const std::string content = tarn::test_support::read_file(kImages[index].path);
    const auto* first = reinterpret_cast<const std::byte*>(content.data());
    bytes.assign(first, first + content.size());
  }
  return bytes;
}

std::array<unsigned char, crypto_generichash_BYTES> blake2b(const std::vector<std::byte>& bytes) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  // The null key of length 0 selects the unkeyed hash.
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  return digest;
}

// Times validation on the given number of threads. One untimed validate_image comes first, so that
// an unreadable or rejected image is reported as skipped with its message instead of being timed,
// and the loop need not inspect its results.
void validate(benchmark::State& state, std::size_t index, unsigned threads) {
  const std::vector<std::byte>* bytes = nullptr;
  try {
    bytes = &image_bytes(index);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto first = tarn::image::validate_image(*bytes);
  if (const auto* error = std::get_if<tarn::image::ImageError>(&first)) {
    state.SkipWithError(("the image does not validate: " + error->message).c_str());
    return;
  }
  for (auto _ : state) {
    auto result = tarn::image::validate_image_on_threads(*bytes, threads);
    benchmark::DoNotOptimize(result);
  }
  // Iterations times image size: 100 passes over 4,000,000 bytes give 400,000,000, which the
  // library turns into a rate.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
  state.SetLabel(std::get<tarn::image::AssemblyIdentity>(first).name);
}

void checksum(benchmark::State& state, std::size_t index) {
  const std::vector<std::byte>* bytes = nullptr;
  try {
    bytes = &image_bytes(index);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    auto digest = blake2b(*bytes);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
}

// The initializer runs before main, so the benchmarks are already registered when the runner
// starts them. The bool exists only to trigger it.
[[maybe_unused]] const bool registered = [] {
  for (std::size_t index = 0; index < std::size(kImages); ++index) {
    const ImageFile& image = kImages[index];
    const std::string subject = std::string("Image/validate/") + image.label;
    const std::string single = std::string("Image/validate_1_thread/") + image.label;
    const std::string baseline = std::string("Image/blake2b/") + image.label;
    benchmark::RegisterBenchmark(baseline.c_str(), checksum, index)->Unit(benchmark::kMicrosecond);
    // Real time, because the default CPU time covers the benchmark's own thread and would miss
    // work done on others.
    benchmark::RegisterBenchmark(subject.c_str(), validate, index, tarn::image::check_threads())
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(single.c_str(), validate, index, 1u)
        ->Unit(benchmark::kMicrosecond);
    // Both names must equal the registered ones exactly, or the closing table leaves the pair out.
    tarn::bench::compare(subject, baseline,
                         std::string("validate_image of ") + image.path +
                             " against one BLAKE2b pass over the same bytes");
    tarn::bench::compare(single, baseline,
                         std::string("the same on one thread against the BLAKE2b pass"));
  }
  return true;
}();

}  // namespace
