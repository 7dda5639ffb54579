#pragma once

#include "mono_api.h"

namespace tarn::runtime {

// The class-library classes and methods that native code uses, resolved once when the run time
// starts (each slot checked, a missing one named in the Fault) and kept for the process.
struct ManagedCache {
  MonoClass* exception_class = nullptr;                 // System.Exception
  MonoMethod* exception_get_message = nullptr;          // virtual Exception.Message getter
  MonoMethod* exception_get_inner_exception = nullptr;  // Exception.InnerException getter
  MonoClass* type_initialization_exception_class = nullptr;
  MonoMethod* object_to_string = nullptr;          // virtual Object.ToString()
  MonoMethod* module_get_module_handle = nullptr;  // Module.ModuleHandle getter
  MonoMethod* run_module_constructor = nullptr;    // RuntimeHelpers.RunModuleConstructor

  // Fills every slot from the class library; raises Fault naming the first one missing.
  static ManagedCache resolve();
};

}  // namespace tarn::runtime
