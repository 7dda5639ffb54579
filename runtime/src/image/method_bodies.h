#pragma once

#include "image/section_map.h"
#include "image/table_layout.h"

namespace tarn::runtime::image {

// Checks the IL body header of every MethodDef row with a non-zero RVA, as the run time will
// read it when it compiles the method: tiny or fat header, the code inside its section, the
// local-signature token, and the chain of extra sections with their exception clauses (each
// clause inside the code, its catch type an existing type). The run time reads bodies through
// raw pointers without bounds, so this is the only check they get.
Status check_method_bodies(const Tables& tables, const SectionMap& sections);

}  // namespace tarn::runtime::image
