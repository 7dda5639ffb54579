#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/engine/text.h"

namespace tarn::engine {

// A component's public text fields as a scene sets them, by field name.
using ComponentFields = std::map<std::string, Text, std::less<>>;

// A component of a scene object. The engine runs start() once, at the first frame after the
// component's scene became active. A fault escaping start() is reported by the engine.
class Component {
 public:
  virtual ~Component() = default;
  virtual void start() = 0;
};

// Creates the components whose type is a managed type "Namespace.Type, Module".
// The run time implements this; the engine only knows the interface.
class ManagedComponentProvider {
 public:
  virtual ~ManagedComponentProvider() = default;
  // Raises a Fault (of any layer, derived from std::exception) when the type cannot be made.
  virtual std::unique_ptr<Component> create(std::string_view type_name,
                                            const ComponentFields& fields) = 0;
};

// Native component types by name; type names with a comma are managed and go to the provider.
class ComponentRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Component>(const ComponentFields&)>;
  using FieldNames = std::set<std::string, std::less<>>;
  // A native type names the fields it has: a scene that sets any other field cannot make it,
  // just as a managed type has no field of a name its class does not declare.
  void register_native(std::string type_name, FieldNames field_names, Factory factory);
  void set_managed_provider(ManagedComponentProvider* provider);
  // Raises Fault when no native type has the name and no provider can make it, and when the
  // scene sets a field that the native type does not have.
  std::unique_ptr<Component> create(std::string_view type_name,
                                    const ComponentFields& fields) const;
  // The fields of a native type; none for a name no native type has.
  const FieldNames* native_fields(std::string_view type_name) const;
  std::vector<std::string> native_type_names() const;

 private:
  struct NativeType {
    FieldNames field_names;
    Factory factory;
  };
  std::map<std::string, NativeType, std::less<>> natives_;
  ManagedComponentProvider* managed_ = nullptr;
};

}  // namespace tarn::engine
