#pragma once

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// Decodes every custom attribute's value blob against its constructor's signature (ECMA-335
// II.23.3): the prolog, one fixed argument per parameter, the named arguments, and nothing
// after them. The run time decodes these blobs while it loads a module (InternalsVisibleTo,
// among others) and whenever code asks for attributes, and asserts on what does not fit: a
// string longer than its blob, a parameter of a type no attribute can hold (a pointer, a
// struct that is not an enum), an unknown type tag of a boxed argument. An enum defined in
// another module has a size this image cannot tell: each size an enum may have is tried.
Status check_custom_attributes(const Tables& tables, const Heaps& heaps);
// The same check with every row decoded, none passed over as a repeat of a constructor and
// value that passed before: what the tests hold check_custom_attributes to.
Status check_custom_attributes_row_by_row(const Tables& tables, const Heaps& heaps);

}  // namespace tarn::image
