#pragma once

#include <string>

#include "managed_cache.h"
#include "mono_api.h"

namespace tarn::runtime {

// Runs the module initializer (the `<Module>` type initializer) of `assembly`'s main module,
// once: through RuntimeHelpers.RunModuleConstructor, the class library's own once-only path,
// invoked like any managed call. (Invoking `.cctor` directly would run it a second time when
// the run time runs it; initialising the class from native code aborts under Mono's thread
// rules.) A module without an initializer is left alone. An exception from it becomes a Fault
// with the initializer's own exception, not the TypeInitializationException around it.
void run_module_initializer(const ManagedCache& cache, MonoDomain* domain, MonoAssembly* assembly,
                            const std::string& name);

}  // namespace tarn::runtime
