/*
 * Walks a class's methods in Mono's order and keeps the names of those flagged as internal calls.
 */
#include "tarn/runtime/testing/internal_calls.h"

#include <cstdint>

#include "find_class.h"
#include "managed_call.h"
#include "mono_api.h"

namespace tarn::runtime {

std::vector<std::string> internal_calls(Host& host, std::string_view module,
                                        std::string_view type_name) {
  const RunTimeScope scope;
  MonoClass* klass = find_class(host, module, type_name);
  std::vector<std::string> names;
  // Mono keeps its place here between calls; null starts the walk, and a null method ends it.
  void* at = nullptr;
  while (MonoMethod* method = mono_class_get_methods(klass, &at)) {
    std::uint32_t implementation_flags = 0;
    // The internal-call bit arrives through the out parameter, not in the returned attribute
    // flags.
    mono_method_get_flags(method, &implementation_flags);
    if ((implementation_flags & MONO_METHOD_IMPL_ATTR_INTERNAL_CALL) == 0) continue;
    names.push_back(std::string(type_name) + "::" + mono_method_get_name(method));
  }
  return names;
}

}  // namespace tarn::runtime
