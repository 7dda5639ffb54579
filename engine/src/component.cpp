/*
 * Maps component type names to what builds them, and turns a type name plus field values into a
 * component. Native types must be registered before they are created, while names with a comma go
 * to a managed provider set separately. A creation that cannot be completed raises Fault, so
 * callers of create() never get a null component.
 */
#include "tarn/engine/component.h"

#include <utility>

#include "tarn/engine/fault.h"

namespace tarn::engine {

void ComponentRegistry::register_native(std::string type_name, FieldNames field_names,
                                        Factory factory) {
  // Registering a name again replaces both its field names and its factory, with no error.
  natives_[std::move(type_name)] = NativeType{std::move(field_names), std::move(factory)};
}

const ComponentRegistry::FieldNames* ComponentRegistry::native_fields(
    std::string_view type_name) const {
  auto it = natives_.find(type_name);
  return it == natives_.end() ? nullptr : &it->second.field_names;
}

void ComponentRegistry::set_managed_provider(ManagedComponentProvider* provider) {
  // Held as a plain pointer, so the provider must outlive its use here; null makes creating
  // managed types raise Fault.
  managed_ = provider;
}

std::vector<std::string> ComponentRegistry::native_type_names() const {
  std::vector<std::string> names;
  for (const auto& [name, type] : natives_) names.push_back(name);
  return names;
}

std::unique_ptr<Component> ComponentRegistry::create(std::string_view type_name,
                                                     const ComponentFields& fields) const {
  // "Namespace.Type, Module" names a managed type; a native name never holds a comma.
  if (type_name.find(',') != std::string_view::npos) {
    if (managed_ == nullptr) {
      throw Fault("component type '" + std::string(type_name) +
                  "' is managed, and no run time is there to create it");
    }
    // The fields go on unchecked: only native types have their field names compared here.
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
  // Runs before the factory, which therefore sees declared names only; declared fields missing
  // from `fields` are not reported.
  for (const auto& [name, value] : fields) {
    // A misspelt field would otherwise be dropped without a word, and the component would run
    // as if the scene had left the field out.
    if (!it->second.field_names.contains(name)) {
      throw Fault("component type '" + std::string(type_name) + "' has no field '" + name + "'");
    }
  }
  auto component = it->second.factory(fields);
  if (!component) {
    throw Fault("component type '" + std::string(type_name) + "' could not be created");
  }
  return component;
}

}  // namespace tarn::engine
