// The signature check's quick parse against SignatureParser: on any blob, read as each kind of
// signature, the two give the same verdict. A pass of the quick parse where the full parser
// refuses would let a blob reach the run time unchecked. The first input byte picks how many
// TypeDef and TypeRef rows the references may name; the rest is the blob.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "fast_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::image;
  using namespace tarn::image::testing;
  if (size == 0) return 0;
  static constexpr std::uint32_t row_counts[] = {0, 1, 50, 0x3FFFFFF};
  TableLayout layout{};
  layout.tables[table::type_def].rows = row_counts[data[0] & 3];
  layout.tables[table::type_ref].rows = row_counts[(data[0] >> 2) & 3];
  const std::span<const std::byte> blob(
      static_cast<const std::byte*>(static_cast<const void*>(data + 1)), size - 1);
  for (int kind = 0; kind < signature_kind_count; ++kind) {
    const auto disagreement =
        signature_disagreement(blob, layout, static_cast<SignatureKind>(kind));
    if (!disagreement.empty()) {
      std::fprintf(stderr, "fuzz_signature_paths: %s\n", disagreement.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
