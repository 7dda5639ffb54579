// The IL walk's two-cursor fast walk against its walk in instruction order: on any code, the
// fast walk passes exactly when the ordered walk does, and marks the same instruction starts.
// The tokens are read against the class library's core image (rows in every table a token may
// name). When the first input byte is odd, the walk starts with no member kinds known, as it
// does for rows the signature check did not learn; the rest of the input is the code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "fast_paths.h"

namespace {

using namespace tarn::image;
using namespace tarn::image::testing;

std::unique_ptr<ImageMetadata> core_library;

std::vector<std::byte> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::byte> bytes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core_library = read_metadata(read_file(TARN_FUZZ_CORE_LIBRARY));
  if (core_library == nullptr) {
    std::fprintf(stderr, "fuzz_il_walk_paths: %s does not read\n", TARN_FUZZ_CORE_LIBRARY);
    __builtin_trap();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static IlWalk learnt(core_library->tables, *core_library->heaps, *core_library->kinds);
  std::unique_ptr<MemberKinds> fresh_kinds;
  std::unique_ptr<IlWalk> fresh;
  IlWalk* walk = &learnt;
  if ((data[0] & 1) != 0) {
    fresh_kinds = std::make_unique<MemberKinds>(core_library->tables.layout);
    fresh = std::make_unique<IlWalk>(core_library->tables, *core_library->heaps, *fresh_kinds);
    walk = fresh.get();
  }
  const std::span<const std::byte> code(
      static_cast<const std::byte*>(static_cast<const void*>(data + 1)), size - 1);
  const auto disagreement = walk_disagreement(*walk, code);
  if (!disagreement.empty()) {
    std::fprintf(stderr, "fuzz_il_walk_paths: %s\n", disagreement.c_str());
    __builtin_trap();
  }
  return 0;
}
