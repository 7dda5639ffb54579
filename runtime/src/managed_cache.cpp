/*
 * Looks up the class-library classes and methods that native code calls and gathers them in one
 * ManagedCache. The three helpers turn a null from Mono into a Fault that names what was sought,
 * so resolve() either returns a cache with every slot filled or throws at the first gap.
 */
#include "managed_cache.h"

#include <string>

#include "tarn/runtime/fault.h"

namespace tarn::runtime {

namespace {

MonoClass* corlib_class(const char* name_space, const char* name) {
  MonoClass* klass = mono_class_from_name(mono_get_corlib(), name_space, name);
  if (klass == nullptr) {
    throw Fault(std::string("the class library has no class ") + name_space + "." + name);
  }
  return klass;
}

// The parameter count picks the overload, and it is repeated in the Fault because the name alone
// may exist.
MonoMethod* method(MonoClass* klass, const char* name, int parameters) {
  MonoMethod* found = mono_class_get_method_from_name(klass, name, parameters);
  if (found == nullptr) {
    throw Fault(std::string("the class library has no method ") + mono_class_get_namespace(klass) +
                "." + mono_class_get_name(klass) + "::" + name + " with " +
                std::to_string(parameters) + " parameter(s)");
  }
  return found;
}

// A missing property and a property without a getter end in the same Fault.
MonoMethod* getter(MonoClass* klass, const char* property) {
  MonoProperty* found = mono_class_get_property_from_name(klass, property);
  MonoMethod* get = found != nullptr ? mono_property_get_get_method(found) : nullptr;
  if (get == nullptr) {
    throw Fault(std::string("the class library has no readable property ") +
                mono_class_get_namespace(klass) + "." + mono_class_get_name(klass) + "." +
                property);
  }
  return get;
}

}  // namespace

ManagedCache ManagedCache::resolve() {
  ManagedCache cache;
  // Filled first, since the two getters after it are looked up on this class.
  cache.exception_class = corlib_class("System", "Exception");
  cache.exception_get_message = getter(cache.exception_class, "Message");
  cache.exception_get_inner_exception = getter(cache.exception_class, "InnerException");
  cache.type_initialization_exception_class = corlib_class("System", "TypeInitializationException");
  cache.object_to_string = method(mono_get_object_class(), "ToString", 0);
  cache.module_get_module_handle =
      getter(corlib_class("System.Reflection", "Module"), "ModuleHandle");
  // Its one parameter is the ModuleHandle that the getter above returns.
  cache.run_module_constructor = method(
      corlib_class("System.Runtime.CompilerServices", "RuntimeHelpers"), "RunModuleConstructor", 1);
  return cache;
}

}  // namespace tarn::runtime
