// Text resource decoding (ICU) for UTF-8 and UTF-16 resources of 1 KiB and 1 MiB, against a
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ratios.h"
#include "tarn/engine/text.h"

namespace {

enum class Encoding { utf8, utf16le, utf16be };

// The UTF-16 resources are converted from this same sample, so it must stay valid UTF-8.
constexpr std::string_view kSample =
    "Loading modules: FrameworkConfig, GameLogic \xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83"
    "\xD0\xB7\xD0\xBA\xD0\xB0 \xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF\xE4\xB8\xAD "
    "\xF0\x9F\x8E\xAE version 1.2.3 \xC3\xA9t\xC3\xA9\n";

// A resource of exactly `size` bytes: the sample repeated, cut on a character boundary and
// padded with spaces; UTF-16 resources carry a byte-order mark.
std::vector<std::byte> resource(Encoding encoding, std::size_t size) {
  std::vector<std::byte> out;
  if (encoding == Encoding::utf8) {
    std::string text;
    while (text.size() + kSample.size() <= size) text += kSample;
    // Only whole samples were appended, so no character is split. At 1024 bytes, ten samples of
    // 102 bytes fill 1020 and four spaces complete the size.
    text.resize(size, ' ');
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    out.assign(first, first + text.size());
    return out;
  }
  const bool le = encoding == Encoding::utf16le;
  const std::u16string unit = tarn::engine::from_utf8(kSample);
  std::u16string text;
  // Two bytes are kept for the byte-order mark: 1024 gives (1024 - 2) / 2 = 511 units, and 2 + 511
  // * 2 is 1024 again. The size must be even to be met exactly, and at least 2, or the unsigned
  // subtraction wraps.
  const std::size_t units = (size - 2) / 2;
  while (text.size() + unit.size() <= units) text += unit;
  text.resize(units, u' ');
  out.push_back(le ? std::byte{0xFF} : std::byte{0xFE});
  out.push_back(le ? std::byte{0xFE} : std::byte{0xFF});
  for (const char16_t c : text) {
    // Splitting each unit by value makes the output independent of the host's byte order: 0x0041
    // is written as 41 00 for little-endian and 00 41 for big-endian.
    const auto lo = static_cast<std::byte>(c & 0xFF);
    const auto hi = static_cast<std::byte>(c >> 8);
    out.push_back(le ? lo : hi);
    out.push_back(le ? hi : lo);
  }
  return out;
}

// The resource is built before the timed loop. decode_text receives just the bytes, not the
// encoding, and the result's construction and destruction count towards each iteration.
void decode(benchmark::State& state, Encoding encoding, std::size_t size) {
  const std::vector<std::byte> bytes = resource(encoding, size);
  for (auto _ : state) {
    tarn::engine::Text text = tarn::engine::decode_text(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The baseline for all three encodings: it copies the UTF-8 resource, which has the same size as
// the UTF-16 ones. The target is allocated once, outside the timing.
void copy(benchmark::State& state, std::size_t size) {
  const std::vector<std::byte> bytes = resource(Encoding::utf8, size);
  std::vector<std::byte> target(bytes.size());
  for (auto _ : state) {
    std::memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler treat the copied bytes as used, so that it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

[[maybe_unused]] const bool registered = [] {
  struct Size {
    const char* label;
    std::size_t bytes;
  };
  struct Kind {
    const char* label;
    Encoding encoding;
  };
  constexpr Size kSizes[] = {{"1KiB", 1024}, {"1MiB", 1024 * 1024}};
  constexpr Kind kKinds[] = {
      {"utf8", Encoding::utf8}, {"utf16le", Encoding::utf16le}, {"utf16be", Encoding::utf16be}};
  // The memcpy baseline is registered once per size and shared by the three kinds, which makes
  // eight benchmarks and six ratios.
  for (const Size& size : kSizes) {
    const std::string baseline = std::string("Text/memcpy/") + size.label;
    benchmark::RegisterBenchmark(baseline.c_str(), copy, size.bytes)->Unit(benchmark::kMicrosecond);
    for (const Kind& kind : kKinds) {
      const std::string subject = std::string("Text/decode_") + kind.label + "/" + size.label;
      benchmark::RegisterBenchmark(subject.c_str(), decode, kind.encoding, size.bytes)
          ->Unit(benchmark::kMicrosecond);
      tarn::bench::compare(subject, baseline,
                           std::string("decode_text of a ") + size.label + " " + kind.label +
                               " resource against a memcpy of its bytes");
    }
  }
  return true;
}();

}  // namespace
