#pragma once

#include "table_layout.h"

namespace tarn::image {

// Rules across tables that the run time asserts instead of checking. A field with a default
// value (flag HasDefault) owns a Constant row, one with data at an RVA (HasFieldRVA) owns a
// FieldRVA row, and no field has both.
Status check_table_rules(const Tables& tables);

}  // namespace tarn::image
