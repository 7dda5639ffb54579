#pragma once

#include <string_view>

#include "mono_api.h"
#include "tarn/runtime/host.h"

namespace tarn::runtime {

// The class `type_name` ("Namespace.Type") of a loaded or findable module; raises Fault naming
// what is missing. Call inside a RunTimeScope.
MonoClass* find_class(Host& host, std::string_view module, std::string_view type_name);

}  // namespace tarn::runtime
