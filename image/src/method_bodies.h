#pragma once

#include <cstdint>

#include "heaps.h"
#include "il_code.h"
#include "section_map.h"
#include "table_layout.h"

namespace tarn::image {

// Checks the IL body of every MethodDef row with a non-zero RVA, as the run time will read it
// when it compiles the method: tiny or fat header, the code inside its section, the
// local-signature token, the IL itself (see check_il), and the chain of extra sections with
// their exception clauses (each clause on instruction boundaries inside the code, its catch
// type an existing type). The run time reads bodies through raw pointers without bounds, so
// this is the only check they get. `image_size` bounds the work: bodies of an honest image do
// not overlap, so together they are smaller than the image.
// `kinds`: what check_signatures learnt of the members, and what this walk learns.
// `walk_stacks`: whether the code's stack is walked too (IlStack); the tests of the structural
// layers, whose hand-made bodies are not meant to be valid IL, leave it out.
Status check_method_bodies(const Tables& tables, const Heaps& heaps, const SectionMap& sections,
                           std::uint64_t image_size, MemberKinds& kinds, bool walk_stacks = true);

// The same walk over MethodDef rows [first, last) only, so that parts of the table can be
// checked at once on several threads, sharing what they learn of members in `kinds`. `spent` gets
// the bytes of code and clauses it counted; the parts' sums against method_body_budget() decide,
// with their statuses, whether the whole walk would pass.
Status check_method_body_rows(const Tables& tables, const Heaps& heaps, const SectionMap& sections,
                              std::uint64_t image_size, std::uint32_t first, std::uint32_t last,
                              MemberKinds& kinds, std::uint64_t& spent, bool walk_stacks = true);
std::uint64_t method_body_budget(std::uint64_t image_size) noexcept;

}  // namespace tarn::image
