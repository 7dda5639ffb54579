#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "heaps.h"
#include "member_kinds.h"
#include "table_layout.h"

namespace tarn::image {

// Parses every signature the tables point at (ECMA-335 II.23.2): field, method, property,
// local-variable, TypeSpec and MethodSpec signatures. The run time parses them when it
// loads types and methods, and asserts (ending the process) on an element type it does not
// know, a type reference with a bad tag or row, or a field signature that is not one. Each
// element type must be known and in a place where it may stand, each type reference must
// name an existing TypeDef or TypeRef row, and nesting is bounded.
// On the way it notes in `kinds` what each MethodDef and MemberRef row is, for the IL walk.
Status check_signatures(const Tables& tables, const Heaps& heaps, MemberKinds& kinds);

// The same walk over one of the signature columns (0 .. signature_column_count - 1), so that
// the columns can be checked at once on several threads. `parsed` gets the blob bytes it
// parsed; the columns pass as the whole walk does when each passes and their sum stays within
// signature_budget().
inline constexpr std::size_t signature_column_count = 7;
Status check_signature_column(const Tables& tables, const Heaps& heaps, std::size_t column,
                              MemberKinds& kinds, std::uint64_t& parsed);
std::uint64_t signature_budget(const Heaps& heaps) noexcept;

// The kinds of signature blob, in the order the check reads its columns.
enum class SignatureKind : std::uint8_t {
  field,
  method_def,
  member_ref,
  stand_alone,
  property,
  type_spec,
  method_spec
};

// The two parses the check makes of one blob: a quick yes-or-no parse first, and the full one,
// which words the refusal, only where the quick one does not pass. The check relies on the two
// agreeing; the image tests and fuzzers hold them to it. `base` is the blob's offset in the
// image, for the full parse's messages.
bool quick_signature_passes(std::span<const std::byte> blob, const TableLayout& layout,
                            SignatureKind kind);
Status parse_signature(std::span<const std::byte> blob, std::uint64_t base,
                       const TableLayout& layout, SignatureKind kind);

}  // namespace tarn::image
