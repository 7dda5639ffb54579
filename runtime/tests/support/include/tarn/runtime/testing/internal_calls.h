#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarn/runtime/host.h"

namespace tarn::runtime {

// For tests: the methods of `type_name` ("Namespace.Type") in a loaded or findable module that
// are declared as calls into native code, as "Namespace.Type::Method" in declaration order:
// what a native method table for that type must name.
std::vector<std::string> internal_calls(Host& host, std::string_view module,
                                        std::string_view type_name);

}  // namespace tarn::runtime
