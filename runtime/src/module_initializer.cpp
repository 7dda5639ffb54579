#include "module_initializer.h"

#include "managed_call.h"

namespace tarn::runtime {

void run_module_initializer(const ManagedCache& cache, MonoDomain* domain, MonoAssembly* assembly,
                            const std::string& name) {
  MonoReflectionModule* module = mono_module_get_object(domain, mono_assembly_get_image(assembly));
  if (module == nullptr)
    throw Fault("module " + name + ": the run time has no module object for it");
  MonoObject* handle = invoke(cache, cache.module_get_module_handle, module, nullptr,
                              "Module.ModuleHandle of " + name);
  void* args[] = {mono_object_unbox(handle)};
  const ManagedOutcome outcome = call_managed(cache.run_module_constructor, nullptr, args);
  if (outcome.exception == nullptr) return;

  MonoObject* thrown = outcome.exception;
  if (mono_object_isinst(thrown, cache.type_initialization_exception_class) != nullptr) {
    const ManagedOutcome inner = call_managed(cache.exception_get_inner_exception, thrown, nullptr);
    if (inner.exception == nullptr && inner.value != nullptr) thrown = inner.value;
  }
  throw managed_fault(cache, "the module initializer of " + name, thrown);
}

}  // namespace tarn::runtime
