#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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
  void register_native(std::string type_name, Factory factory);
  void set_managed_provider(ManagedComponentProvider* provider);
  // Raises Fault when no native type has the name and no provider can make it.
  std::unique_ptr<Component> create(std::string_view type_name,
                                    const ComponentFields& fields) const;

 private:
  std::map<std::string, Factory, std::less<>> natives_;
  ManagedComponentProvider* managed_ = nullptr;
};

}  // namespace tarn::engine
