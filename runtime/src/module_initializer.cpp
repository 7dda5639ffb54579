#include "module_initializer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "managed_call.h"

namespace tarn::runtime {

namespace {

// Whether `<Module>` (TypeDef row 1) may own a type initializer: a method of its list named
// ".cctor". Read from the image's tables, which is far cheaper than the reflection calls below,
// paid for every module although few have one. The image has passed the image check, so its
// rows and method lists are in range; through a MethodPtr table the lists name rows of that
// table instead, and the answer is yes, leaving it to the run time.
bool may_have_module_initializer(MonoImage* image) {
  if (mono_image_get_table_rows(image, MONO_TABLE_METHOD_POINTER) != 0) return true;
  const MonoTableInfo* types = mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
  const MonoTableInfo* methods = mono_image_get_table_info(image, MONO_TABLE_METHOD);
  const int type_rows = mono_table_info_get_rows(types);
  const auto method_rows = static_cast<std::uint32_t>(mono_table_info_get_rows(methods));
  if (type_rows < 1) return false;
  const std::uint32_t first = mono_metadata_decode_row_col(types, 0, MONO_TYPEDEF_METHOD_LIST);
  const std::uint32_t end = type_rows > 1
                                ? mono_metadata_decode_row_col(types, 1, MONO_TYPEDEF_METHOD_LIST)
                                : method_rows + 1;
  // Index 0 names no row: the scan never starts before row 1, whatever the list says.
  for (std::uint32_t row = std::max<std::uint32_t>(first, 1); row < end && row <= method_rows;
       ++row) {
    const char* name = mono_metadata_string_heap(
        image, mono_metadata_decode_row_col(methods, static_cast<int>(row - 1), MONO_METHOD_NAME));
    if (std::strcmp(name, ".cctor") == 0) return true;
  }
  return false;
}

}  // namespace

void run_module_initializer(const ManagedCache& cache, MonoDomain* domain, MonoAssembly* assembly,
                            const std::string& name) {
  if (!may_have_module_initializer(mono_assembly_get_image(assembly))) return;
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
