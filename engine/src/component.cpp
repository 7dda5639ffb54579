#include "tarn/engine/component.h"

#include <utility>

#include "tarn/engine/fault.h"

namespace tarn::engine {

void ComponentRegistry::register_native(std::string type_name, Factory factory) {
  natives_[std::move(type_name)] = std::move(factory);
}

void ComponentRegistry::set_managed_provider(ManagedComponentProvider* provider) {
  managed_ = provider;
}

std::unique_ptr<Component> ComponentRegistry::create(std::string_view type_name,
                                                     const ComponentFields& fields) const {
  // "Namespace.Type, Module" names a managed type; a native name never holds a comma.
  if (type_name.find(',') != std::string_view::npos) {
    if (managed_ == nullptr) {
      throw Fault("component type '" + std::string(type_name) +
                  "' is managed, and no run time is there to create it");
    }
    auto component = managed_->create(type_name, fields);
    if (!component) {
      throw Fault("component type '" + std::string(type_name) + "' could not be created");
    }
    return component;
  }
  auto it = natives_.find(type_name);
  if (it == natives_.end()) {
    throw Fault("unknown component type '" + std::string(type_name) + "'");
  }
  auto component = it->second(fields);
  if (!component) {
    throw Fault("component type '" + std::string(type_name) + "' could not be created");
  }
  return component;
}

}  // namespace tarn::engine
