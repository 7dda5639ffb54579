/*
 * Finds a method by name and zero parameters, accepts it only if it is public and static, then
 * runs it through the invoke helper and turns the result into text.
 */
#include "tarn/runtime/testing/invoke_static.h"

#include <cstdint>

#include "find_class.h"
#include "host_impl.h"
#include "managed_call.h"
#include "mono_api.h"

namespace tarn::runtime {

std::optional<std::string> invoke_static(Host& host, std::string_view module,
                                         std::string_view type_name, std::string_view method) {
  auto& impl = HostInternals::of(host);
  const std::string what = std::string(type_name) + "." + std::string(method) + "()";
  // Opened before find_class, which must run inside it, and held until the result has become a
  // std::string.
  const RunTimeScope scope;
  MonoClass* klass = find_class(host, module, type_name);
  const std::string method_name(method);
  MonoMethod* target = mono_class_get_method_from_name(klass, method_name.c_str(), 0);
  std::uint32_t implementation_flags = 0;
  const std::uint32_t flags =
      target != nullptr ? mono_method_get_flags(target, &implementation_flags) : 0;
  // Access is a multi-bit field, so it is masked and compared whole: public is 6 and family is 4,
  // and testing one shared bit would confuse them.
  if (target == nullptr || (flags & MONO_METHOD_ATTR_STATIC) == 0 ||
      (flags & MONO_METHOD_ATTR_ACCESS_MASK) != MONO_METHOD_ATTR_PUBLIC) {
    throw Fault("module " + std::string(module) + " has no public static " + what);
  }
  MonoObject* result = invoke(impl.cache, target, nullptr, nullptr, what);
  if (result == nullptr) return std::nullopt;
  return managed_to_string(impl.cache, result);
}

}  // namespace tarn::runtime
