#pragma once

#include <string>

#include "registry.h"

namespace tarn::reftype_gen {

// The source of HlrGenType: Ts, the stubs Ma0000 on, Type1, Type2, GetObj, SetObj and the
// static initializer, in that order. The same registry always gives the same bytes.
std::string write_hlr_gen_type(const Registry& registry);

}  // namespace tarn::reftype_gen
