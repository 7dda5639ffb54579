#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "heaps.h"
#include "member_kinds.h"
#include "signatures.h"
#include "table_layout.h"

namespace tarn::image {

// One walk of every signature blob that stands in, as a yes or no, for two checks that would
// each walk them: check_signatures (each blob well formed) and the signature part of
// check_definitions (types of this image named as what they are, generic ones with their
// arguments, type parameters that exist), each blob read once for both. For an image that has
// passed the row walk, on one thread.
//
// True only where both would pass: check_signatures then need not run, and check_definitions
// runs with `signatures_hold` (this walk also holds methods to their generic parameter
// counts, the definition check's first rule). False on anything either might refuse, on anything
// this walk does not follow the definition check's reading of (vararg sentinels, nesting near the
// bound, pointer tables, members outside their types' runs), or when its blob budget runs out: the
// two checks then run as they are, in their places, and give their own outcome. Like
// check_signatures, it notes in `kinds` what each MethodDef and MemberRef row is.
bool signature_rules_walk_passes(const Tables& tables, const Heaps& heaps, MemberKinds& kinds);

// One blob read as the walk reads a signature of `kind` (field, method_def, member_ref,
// stand_alone or type_spec) with these type parameter counts: by the short walk of the common
// shapes alone (`short_walk`), or by the full walk alone. The walk takes the short one first and
// the full one where that does not pass, so the short one may pass only where the full one does,
// and must then say the same of whether a VAR was read. For the tests that hold it to that.
struct BlobWalkVerdict {
  bool passes = false;
  bool read_var = false;
};
BlobWalkVerdict walk_one_blob(const Tables& tables, const Heaps& heaps,
                              std::span<const std::byte> blob, SignatureKind kind,
                              std::uint32_t type_arity, std::uint32_t method_arity,
                              bool short_walk);

}  // namespace tarn::image
