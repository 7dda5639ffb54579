#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "mono_api.h"

namespace tarn::runtime {

// Every assembly the run time has loaded in this process, by assembly name: the class library,
// the package's managed modules and the modules loaded from bytes. The load hook fills it; the
// search hook and the module loader read it. Safe from any thread.
class AssemblyTable {
 public:
  // Records `assembly` under its name. A second assembly of a name already recorded (only
  // possible through managed code's own LoadFrom) does not replace the first: one name keeps
  // meaning one module.
  void record(MonoAssembly* assembly);
  MonoAssembly* find(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MonoAssembly*, std::less<>> by_name_;
};

}  // namespace tarn::runtime
