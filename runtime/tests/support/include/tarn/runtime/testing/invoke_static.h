#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarn/runtime/host.h"

namespace tarn::runtime {

// For tests: calls a public static method without parameters of a loaded or findable module
// and returns the result's ToString() (none for void or null). A managed exception becomes a
// Fault carrying its type and message. Found by argument-dependent lookup:
// invoke_static(host, "Module", "Namespace.Type", "Method").
std::optional<std::string> invoke_static(Host& host, std::string_view module,
                                         std::string_view type_name, std::string_view method);

}  // namespace tarn::runtime
