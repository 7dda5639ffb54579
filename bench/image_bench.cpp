// The image validator over real class-library images, next to one linear pass (Adler-32) over
// the same bytes: the walk should stay linear and cost a small multiple of reading the image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "ratios.h"
#include "tarn/image/image.h"
#include "tarn/test_support/temp_dir.h"

namespace {

struct ImageFile {
  const char* label;
  const char* path;
};

constexpr ImageFile kImages[] = {
    {"mscorlib", "/usr/lib/mono/4.5/mscorlib.dll"},
    {"System", "/usr/lib/mono/4.5/System.dll"},
    {"System.Xml", "/usr/lib/mono/4.5/System.Xml.dll"},
};

// Read once per process, on first use.
const std::vector<std::byte>& image_bytes(std::size_t index) {
  static std::vector<std::vector<std::byte>> cache(std::size(kImages));
  auto& bytes = cache[index];
  if (bytes.empty()) {
    const std::string content = tarn::test_support::read_file(kImages[index].path);
    const auto* first = reinterpret_cast<const std::byte*>(content.data());
    bytes.assign(first, first + content.size());
  }
  return bytes;
}

// Adler-32 with the modulo deferred over blocks of 5552 bytes, as zlib does it.
std::uint32_t adler32(const std::vector<std::byte>& bytes) {
  constexpr std::uint32_t kMod = 65521;
  constexpr std::size_t kBlock = 5552;
  std::uint32_t a = 1, b = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = std::min(bytes.size(), i + kBlock);
    for (; i < end; ++i) {
      a += static_cast<std::uint32_t>(bytes[i]);
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

void validate(benchmark::State& state, std::size_t index) {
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
    auto result = tarn::image::validate_image(*bytes);
    benchmark::DoNotOptimize(result);
  }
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
    std::uint32_t sum = adler32(*bytes);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
}

[[maybe_unused]] const bool registered = [] {
  for (std::size_t index = 0; index < std::size(kImages); ++index) {
    const ImageFile& image = kImages[index];
    const std::string subject = std::string("Image/validate/") + image.label;
    const std::string baseline = std::string("Image/adler32/") + image.label;
    benchmark::RegisterBenchmark(baseline.c_str(), checksum, index)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(subject.c_str(), validate, index)->Unit(benchmark::kMicrosecond);
    tarn::bench::compare(subject, baseline,
                         std::string("validate_image of ") + image.path +
                             " against one Adler-32 pass over the same bytes");
  }
  return true;
}();

}  // namespace
