#pragma once

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// Loops the run time follows without end while it loads a type: a type that extends itself
// (directly or not), a NestedClass loop (or a type nested in two), a value type that holds
// itself by value (S holding S, or S<T> holding S<S<T>>, whose size never ends), and generic
// parameters constrained by each other in a loop. Also refused here: a constructor or type
// initializer with generic parameters, which no call can instantiate and which the run time's
// compiler asserts on. Linear in the rows concerned.
Status check_type_cycles(const Tables& tables, const Heaps& heaps);

}  // namespace tarn::image
