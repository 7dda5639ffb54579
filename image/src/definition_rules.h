#pragma once

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// What the definitions of an image say about each other agrees, where the run time would
// otherwise assert while it lays out types or compiles code:
// - a method's signature is generic with n parameters exactly when n GenericParam rows,
//   numbered 0..n-1, belong to it;
// - a type extends neither the module's type (<Module>), nor an interface, nor a generic
//   type without its arguments;
// - wherever a signature names a type of this image, it names a value type as a value type
//   and a class or interface as a class, and a generic one only with its arguments;
// - a field's or method's signature names only type parameters that its type (VAR) or its
//   method (MVAR) has.
Status check_definitions(const Tables& tables, const Heaps& heaps);

}  // namespace tarn::image
