#pragma once

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// Rules of type definitions that the run time asserts on while it loads a type, decidable in
// the image alone:
// - no type extends System.Array (only the run time makes array types);
// - a type with explicit layout places no object reference over bytes of a field that is not
//   one (a number or pointer), nor at an offset that is not a multiple of 8;
// - no TypeRef is nested, through its resolution scope, in itself;
// - a MethodImpl pairs a body and a declaration of the same number of parameters and generic
//   parameters, both with `this` or both without.
// For images that have passed the row and signature walks.
Status check_type_rules(const Tables& tables, const Heaps& heaps);

}  // namespace tarn::image
