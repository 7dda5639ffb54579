#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "managed_cache.h"
#include "module_loader.h"
#include "mono_api.h"
#include "tarn/engine/component.h"

namespace tarn::runtime {

// Components of managed types "Namespace.Type, Module": any class with a public parameterless
// constructor and a public instance Start(). Made by the constructor, then their public
// instance string fields set from the scene; the engine later runs Start().
class ManagedComponents final : public engine::ManagedComponentProvider {
 public:
  ManagedComponents(ModuleLoader& modules, MonoDomain* domain, const ManagedCache& cache);
  ~ManagedComponents() override;

  // Raises Fault for a malformed type name, a module or class not found, a class without a
  // public parameterless constructor or public instance Start(), a scene field that the class
  // has not as a public instance string field, and (with the exception's type and message)
  // when the constructor throws.
  std::unique_ptr<engine::Component> create(std::string_view type_name,
                                            const engine::ComponentFields& fields) override;

  // Resolved once per type name: the class, its constructor, Start() and the fields asked for.
  struct ComponentType;

 private:
  ComponentType& resolve(std::string_view type_name);
  MonoClassField* field(ComponentType& type, const std::string& name);

  ModuleLoader& modules_;
  MonoDomain* domain_;
  const ManagedCache& cache_;
  std::mutex mutex_;  // guards types_ and the field caches in them
  std::map<std::string, std::unique_ptr<ComponentType>, std::less<>> types_;
};

}  // namespace tarn::runtime
