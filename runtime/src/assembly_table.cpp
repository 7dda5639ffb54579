#include "assembly_table.h"

namespace tarn::runtime {

void AssemblyTable::record(MonoAssembly* assembly) {
  const char* name = mono_assembly_name_get_name(mono_assembly_get_name(assembly));
  if (name == nullptr) return;
  const std::lock_guard lock(mutex_);
  by_name_.emplace(name, assembly);
}

MonoAssembly* AssemblyTable::find(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto it = by_name_.find(name);
  return it != by_name_.end() ? it->second : nullptr;
}

}  // namespace tarn::runtime
