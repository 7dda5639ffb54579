// The signature parses, both ways, for the tests and fuzzers that hold them to one verdict.
#include "bounded_reader.h"
#include "fast_paths.h"
#include "signatures.h"

namespace tarn::image::testing {

namespace {

constexpr std::uint64_t blob_base = 0x100;

}  // namespace

const char* kind_name(SignatureKind kind) {
  // Indexed by the enumerator's value, so the order here must follow SignatureKind. Too many names
  // for signature_kind_count fail to compile, but too few leave null pointers at the end.
  static const char* const names[signature_kind_count] = {
      "field", "method_def", "member_ref", "stand_alone", "property", "type_spec", "method_spec"};
  return names[static_cast<int>(kind)];
}

std::string hex_bytes(std::span<const std::byte> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    // The space goes before each byte but the first, so bytes 0x06 and 0x1D give "06 1D" and an
    // empty span gives an empty string.
    if (!out.empty()) out += ' ';
    out += digits[v >> 4];
    out += digits[v & 0xF];
  }
  return out;
}

Status full_signature_parse(std::span<const std::byte> blob, const TableLayout& layout,
                            SignatureKind kind) {
  return parse_signature(blob, blob_base, layout, kind);
}

std::string signature_disagreement(std::span<const std::byte> blob, const TableLayout& layout,
                                   SignatureKind kind) {
  const bool quick = quick_signature_passes(blob, layout, kind);
  auto full = full_signature_parse(blob, layout, kind);
  // Only the verdicts are compared, and an empty string means they agree. Two refusals agree
  // whatever the full parse's reason, and error() is read only once the full parse is known to
  // have failed.
  if (quick == full.ok()) return {};
  return std::string(kind_name(kind)) + " blob [" + hex_bytes(blob) + "]: quick parse " +
         (quick ? "passes" : "refuses") + ", full parse " +
         (full.ok() ? "passes" : "refuses: " + full.error().message);
}

}  // namespace tarn::image::testing
