#pragma once

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// Every marshalling descriptor (FieldMarshal): the parts that carry sizes or strings (arrays,
// fixed strings and arrays, safe arrays, custom marshalers) fit their blob, which the run time
// reads without looking at its length; and with `platform_calls_marshal`, `lpstruct` (a
// structure by pointer) is not given to a parameter of a platform call that is already passed
// by reference, which the run time's marshaller asserts on (see LoadRules).
Status check_marshalling(const Tables& tables, const Heaps& heaps, bool platform_calls_marshal);

}  // namespace tarn::image
