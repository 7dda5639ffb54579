#pragma once

#include <cstdint>
#include <functional>

#include "section_map.h"
#include "table_layout.h"

namespace tarn::image {

// Walks the IL of every method body of a validated module and reports, for each instruction
// whose token names a MemberRef row (directly, or through a MethodSpec that instantiates one),
// the MethodDef row and the MemberRef row. Bodies the validator passed decode cleanly; should
// one not, the walk of that body stops there and the others go on.
void for_each_member_use(
    const Tables& tables, const SectionMap& sections,
    const std::function<void(std::uint32_t method_def, std::uint32_t member_ref)>& use);

// The same walk, reporting every metadata token a method body names: each instruction's token
// (a member, a type, a TypeSpec, a MethodSpec, a StandAloneSig for calli) and the body's
// StandAloneSig of locals, with the MethodDef row that names it.
void for_each_token_use(
    const Tables& tables, const SectionMap& sections,
    const std::function<void(std::uint32_t method_def, std::uint32_t token)>& use);

}  // namespace tarn::image
