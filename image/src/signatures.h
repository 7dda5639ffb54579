#pragma once

#include "heaps.h"
#include "table_layout.h"

namespace tarn::image {

// Parses every signature the tables point at (ECMA-335 II.23.2): field, method, property,
// local-variable, TypeSpec and MethodSpec signatures. The run time parses them when it
// loads types and methods, and asserts (ending the process) on an element type it does not
// know, a type reference with a bad tag or row, or a field signature that is not one. Each
// element type must be known and in a place where it may stand, each type reference must
// name an existing TypeDef or TypeRef row, and nesting is bounded.
Status check_signatures(const Tables& tables, const Heaps& heaps);

}  // namespace tarn::image
