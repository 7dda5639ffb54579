// The signature parsers are internal to their source, so this file compiles that source
// itself: its non-inline functions are then defined here, identically, and the linker takes
// them from here instead of from the library (exactly one definition in the program). Only one
// file of a program may do this.
#include "fast_paths.h"
#include "signatures.cpp"  // NOLINT(bugprone-suspicious-include)

namespace tarn::image::testing {

namespace {

constexpr std::uint64_t blob_base = 0x100;

Kind parser_kind(SignatureKind kind) {
  return static_cast<Kind>(static_cast<std::uint8_t>(kind));
}

}  // namespace

const char* kind_name(SignatureKind kind) {
  static const char* const names[signature_kind_count] = {
      "field", "method_def", "member_ref", "stand_alone", "property", "type_spec", "method_spec"};
  return names[static_cast<int>(kind)];
}

std::string hex_bytes(std::span<const std::byte> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    if (!out.empty()) out += ' ';
    out += digits[v >> 4];
    out += digits[v & 0xF];
  }
  return out;
}

bool quick_signature_passes(std::span<const std::byte> blob, const TableLayout& layout,
                            SignatureKind kind) {
  return QuickSignature(blob, layout).passes(parser_kind(kind));
}

Status full_signature_parse(std::span<const std::byte> blob, const TableLayout& layout,
                            SignatureKind kind) {
  BoundedReader reader(blob, blob_base, "blob");
  return SignatureParser(reader, layout).parse(parser_kind(kind));
}

std::string signature_disagreement(std::span<const std::byte> blob, const TableLayout& layout,
                                   SignatureKind kind) {
  const bool quick = quick_signature_passes(blob, layout, kind);
  auto full = full_signature_parse(blob, layout, kind);
  if (quick == full.ok()) return {};
  return std::string(kind_name(kind)) + " blob [" + hex_bytes(blob) + "]: quick parse " +
         (quick ? "passes" : "refuses") + ", full parse " +
         (full.ok() ? "passes" : "refuses: " + full.error().message);
}

}  // namespace tarn::image::testing
