/*
 * Resolves a module name and a dotted type name in two steps, module first and class second.
 * Either step raises a Fault when it fails, so the returned class is not null.
 */
#include "find_class.h"

#include <string>

#include "host_impl.h"
#include "tarn/runtime/fault.h"

namespace tarn::runtime {

MonoClass* find_class(Host& host, std::string_view module, std::string_view type_name) {
  MonoAssembly* assembly = HostInternals::of(host).modules.find_or_load(module);
  if (assembly == nullptr) {
    throw Fault("module " + std::string(module) + " is not loaded and not found");
  }
  // The split is at the last dot: "Tarn.Sdk.Extern" gives "Tarn.Sdk" and "Extern", while "Extern"
  // alone gets an empty namespace. The std::string copies supply the terminating zero that c_str()
  // promises and a string_view does not.
  const auto dot = type_name.rfind('.');
  const std::string name_space(dot == std::string_view::npos ? std::string_view{}
                                                             : type_name.substr(0, dot));
  const std::string class_name(dot == std::string_view::npos ? type_name
                                                             : type_name.substr(dot + 1));
  MonoClass* klass = mono_class_from_name(mono_assembly_get_image(assembly), name_space.c_str(),
                                          class_name.c_str());
  if (klass == nullptr) {
    throw Fault("module " + std::string(module) + " has no class " + std::string(type_name));
  }
  return klass;
}

}  // namespace tarn::runtime
