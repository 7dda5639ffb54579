// Bundles: opening in place and looking up one entry, against reading the whole file into
// memory (what open must never do). A small bundle (24 modules, about 1 MB) and a large one
// (the same modules plus a 50 MB entry) show that open does not grow with the payload; an
// open that checks an expected CRC-32 streams the whole file and is shown for comparison.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ratios.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/text.h"
#include "tarn/files/read.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"

namespace {

using tarn::engine::Bundle;
using tarn::engine::Text;

// The loop in Fixtures turns this count into the names Module00 to Module23, so the index in
// kLookedUp has to stay below it.
constexpr int kModules = 24;
constexpr std::size_t kModuleSize = 43 * 1024;  // 24 of them: about 1 MB
constexpr std::size_t kPaddingSize = 50u * 1024 * 1024;
constexpr std::uint64_t kOffset = 4;  // the packer's lead bytes
// Spelled exactly as the name format in Fixtures produces it for index 12. A change to the prefix,
// the zero padding or the index must be made in both places, or the entry is not found.
const Text kLookedUp = u"modules/Module12.dll";

// zlib takes the length as a uInt, so the size must fit in that type; the large bundle, a little
// over 51 MB, does. The 0 is the starting value for a fresh checksum.
std::uint32_t crc_of(const std::byte* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// Bytes that look like a module: a little structure, mostly varied content.
std::vector<std::byte> module_bytes(int index) {
  std::vector<std::byte> bytes(kModuleSize);
  // Adding 1 keeps module 0 from getting a zero seed, a state the xor-shift steps below would
  // never leave. The seed depends on the index alone, so the same index gives the same bytes on
  // each call.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(index + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each run of 64 bytes starts with 16 zeros and goes on with 48 generated bytes: offsets 0 to
    // 15 are zero, 16 to 63 varied, 64 to 79 zero again. The generator also advances over the
    // zeros.
    bytes[i] = static_cast<std::byte>((i % 64 < 16) ? 0 : (x & 0xFF));
  }
  bytes[0] = std::byte{'M'};
  bytes[1] = std::byte{'Z'};
  return bytes;
}

struct BundleFile {
  Text path;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // of the bytes from kOffset to the end
};

// Holds the directory object next to the paths that point into it, so the files and their
// descriptions share one lifetime.
struct Fixtures {
  tarn::test_support::TempDir dir;
  BundleFile small;
  BundleFile large;

  Fixtures() {
    std::vector<tarn::tools::BundleEntry> entries;
    for (int i = 0; i < kModules; ++i) {
      char name[32];
      // The longest name made here, such as modules/Module23.dll, is 20 characters and a
      // terminator, which fits the 32 bytes.
      std::snprintf(name, sizeof name, "modules/Module%02d.dll", i);
      entries.push_back({name, module_bytes(i)});
    }
    small = write(dir / "small.bundle", entries);
    // Added only after the small bundle is written. The large bundle thus holds the same modules
    // in the same order, and differs by this one last entry.
    entries.push_back({"padding.bin", std::vector<std::byte>(kPaddingSize, std::byte{0x5A})});
    large = write(dir / "large.bundle", entries);
  }

  static BundleFile write(const std::filesystem::path& file,
                          const std::vector<tarn::tools::BundleEntry>& entries) {
    // Stored, not deflated: the padding keeps its full size in the file.
    tarn::tools::write_bundle(file, entries, tarn::tools::Compression::store);
    BundleFile out;
    out.path = tarn::engine::from_utf8(file.string());
    // Reads the finished file back, because size and checksum must describe the bytes on disk,
    // container structure included, and not just the entries. This happens during setup, before a
    // benchmark's timed loop starts.
    const std::vector<std::byte> bytes = tarn::files::read_file(file);
    out.size = bytes.size();
    // Leaves out the lead bytes, matching the offset that open_verified_close passes to open. The
    // file must be at least kOffset bytes long, or the subtraction would wrap around.
    out.crc = crc_of(bytes.data() + kOffset, bytes.size() - kOffset);
    return out;
  }
};

// Built on the first call, so a run limited to decode_module never writes the bundles. If the
// constructor throws, the static stays unbuilt and the next call tries again.
const Fixtures& fixtures() {
  static const Fixtures f;
  return f;
}

// A null result means the error is already reported on the state, so callers simply return. A
// non-null pointer refers into the static fixtures and needs no release.
const BundleFile* file_for(benchmark::State& state, bool large) {
  try {
    const Fixtures& f = fixtures();
    return large ? &f.large : &f.small;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void finish(benchmark::State& state, const BundleFile& file) {
  state.counters["file_MB"] = static_cast<double>(file.size) / (1024.0 * 1024.0);
}

void open_close(benchmark::State& state, bool large) {
  const BundleFile* file = file_for(state, large);
  if (file == nullptr) return;
  for (auto _ : state) {
    std::shared_ptr<Bundle> bundle = Bundle::open(file->path, kOffset, 0);
    if (!bundle) {
      state.SkipWithError("the bundle does not open");
      return;
    }
    // Unloading inside the loop makes each pass start from a closed bundle, so the figure covers
    // open and unload together.
    bundle->unload(true);
  }
  finish(state, *file);
}

void open_lookup_close(benchmark::State& state, bool large) {
  const BundleFile* file = file_for(state, large);
  if (file == nullptr) return;
  for (auto _ : state) {
    std::shared_ptr<Bundle> bundle = Bundle::open(file->path, kOffset, 0);
    if (!bundle) {
      state.SkipWithError("the bundle does not open");
      return;
    }
    auto resource = bundle->load_text(kLookedUp);
    if (!resource || !resource->bytes()) {
      state.SkipWithError("the entry does not load");
      return;
    }
    // Keeps the compiler from discarding the loaded result, and comes before the unload so that
    // the bytes are not touched after it.
    benchmark::DoNotOptimize(resource->bytes()->data());
    bundle->unload(true);
  }
  finish(state, *file);
}

void open_verified_close(benchmark::State& state, bool large) {
  const BundleFile* file = file_for(state, large);
  if (file == nullptr) return;
  for (auto _ : state) {
    std::shared_ptr<Bundle> bundle = Bundle::open(file->path, kOffset, file->crc);
    if (!bundle) {
      state.SkipWithError("the bundle does not open with its own CRC");
      return;
    }
    bundle->unload(true);
  }
  // Throughput counts only the bytes the checksum covers, so the lead bytes are subtracted.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file->size - kOffset));
  finish(state, *file);
}

// Looks up the entry in a bundle that stays open: the per-lookup cost alone.
void lookup(benchmark::State& state, bool large) {
  const BundleFile* file = file_for(state, large);
  if (file == nullptr) return;
  // Opened before the timed loop and unloaded after it, so neither cost enters the figure.
  std::shared_ptr<Bundle> bundle = Bundle::open(file->path, kOffset, 0);
  if (!bundle) {
    state.SkipWithError("the bundle does not open");
    return;
  }
  for (auto _ : state) {
    auto resource = bundle->load_text(kLookedUp);
    benchmark::DoNotOptimize(resource);
  }
  bundle->unload(true);
  finish(state, *file);
}

void contains(benchmark::State& state, bool large) {
  const BundleFile* file = file_for(state, large);
  if (file == nullptr) return;
  std::shared_ptr<Bundle> bundle = Bundle::open(file->path, kOffset, 0);
  if (!bundle) {
    state.SkipWithError("the bundle does not open");
    return;
  }
  for (auto _ : state) {
    bool found = bundle->contains(kLookedUp);
    benchmark::DoNotOptimize(found);
  }
  bundle->unload(true);
  finish(state, *file);
}

// What a lookup spends on decoding: decode_text over the looked-up module's bytes alone.
void decode_module(benchmark::State& state) {
  // Index 12 is the module kLookedUp names, so these bytes equal that entry's content and the two
  // timings can be compared. Change both together.
  const std::vector<std::byte> bytes = module_bytes(12);
  for (auto _ : state) {
    tarn::engine::Text text = tarn::engine::decode_text(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The baseline: the whole file read into memory (from the page cache once warm).
void read_whole_file(benchmark::State& state, bool large) {
  const BundleFile* file = file_for(state, large);
  if (file == nullptr) return;
  for (auto _ : state) {
    // The vector is freed at the end of each pass, so allocation and release are timed along with
    // the read.
    std::vector<std::byte> bytes = tarn::files::read_file(tarn::engine::to_utf8(file->path));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file->size));
  finish(state, *file);
}

// The initializer runs during static initialization and exists for its side effects; the bool only
// gives it something to initialize. Registering stores functions and arguments, and builds no
// fixtures.
[[maybe_unused]] const bool registered = [] {
  using benchmark::RegisterBenchmark;
  for (const bool large : {false, true}) {
    const std::string size = large ? "large" : "small";
    RegisterBenchmark(("Bundle/read_whole_file/" + size).c_str(), read_whole_file, large)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("Bundle/open/" + size).c_str(), open_close, large)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("Bundle/open_lookup/" + size).c_str(), open_lookup_close, large)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("Bundle/open_verified/" + size).c_str(), open_verified_close, large)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("Bundle/lookup/" + size).c_str(), lookup, large)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("Bundle/contains/" + size).c_str(), contains, large)
        ->Unit(benchmark::kNanosecond);
  }
  RegisterBenchmark("Bundle/decode_module", decode_module)->Unit(benchmark::kMicrosecond);
  using tarn::bench::compare;
  // The comparisons refer to benchmarks by their full registered names, size suffix included, so a
  // renamed benchmark must be renamed here too. The measured case comes first, its baseline
  // second.
  compare("Bundle/open/large", "Bundle/open/small",
          "open in place: 24 modules plus a 50 MB entry against the 24 modules alone");
  compare("Bundle/open_lookup/large", "Bundle/open_lookup/small",
          "open and load one module: with the 50 MB entry against without");
  compare("Bundle/open/large", "Bundle/read_whole_file/large",
          "open in place against reading the whole file into memory");
  compare("Bundle/open_lookup/large", "Bundle/read_whole_file/large",
          "open and load one module against reading the whole file into memory");
  compare("Bundle/open_verified/large", "Bundle/read_whole_file/large",
          "open with an expected CRC-32 (streams the file) against reading the whole file");
  compare("Bundle/lookup/large", "Bundle/lookup/small",
          "one lookup in an open bundle: with the 50 MB entry against without");
  compare("Bundle/lookup/large", "Bundle/decode_module",
          "one lookup (read and decode a module) against decoding its bytes alone");
  return true;
}();

}  // namespace
