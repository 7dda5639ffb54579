#pragma once

#include <cstdint>
#include <functional>

#include "section_map.h"
#include "table_layout.h"

namespace tarn::image {

// Walks the IL of every method body of a validated module and reports every metadata token a
// body names: each instruction's token (a member, a type, a TypeSpec, a MethodSpec, a
// StandAloneSig for calli) and the body's StandAloneSig of locals, with the MethodDef row that
// names it. Bodies the validator passed decode cleanly; should one not, the walk of that body
// stops there and the others go on.
void for_each_token_use(
    const Tables& tables, const SectionMap& sections,
    const std::function<void(std::uint32_t method_def, std::uint32_t token)>& use);

}  // namespace tarn::image
