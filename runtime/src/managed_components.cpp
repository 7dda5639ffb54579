/*
 * Makes engine components out of managed classes named by text. create() resolves the type name
 * through the module loader, checks the class and the wanted fields, makes and constructs the
 * object, then writes the field values. The result is a ManagedComponent that holds the object by
 * a GC handle and runs its Start() when the engine asks. Resolved types and fields are cached
 * under the provider's mutex, and only after they pass their checks. Failures are raised as
 * Faults, some with a hint at a similar name.
 */
#include "managed_components.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "managed_call.h"
#include "managed_text.h"
#include "tarn/engine/near_name.h"
#include "tarn/engine/text.h"
#include "tarn/runtime/fault.h"

namespace tarn::runtime {

// What resolve() found out about one class. Components keep a reference to it, so its address must
// not change; the map holds it through a unique_ptr for that.
struct ManagedComponents::ComponentType {
  std::string name;  // "Namespace.Type, Module", for messages
  MonoClass* klass = nullptr;
  MonoMethod* constructor = nullptr;
  // The nearest declaration, perhaps a base class's; the method that runs is looked up on the
  // object.
  MonoMethod* start = nullptr;
  std::map<std::string, MonoClassField*, std::less<>> fields;
};

namespace {

// Strips spaces and tabs from both ends; text made only of them comes back empty, which resolve()
// then refuses.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Access is a number in the low bits and not a set of flags, so it is masked and compared as a
// whole. Testing the public bits alone would also match family access, which shares one of them.
bool is_public_instance(MonoMethod* method) {
  std::uint32_t implementation_flags = 0;
  const std::uint32_t flags = mono_method_get_flags(method, &implementation_flags);
  return (flags & MONO_METHOD_ATTR_ACCESS_MASK) == MONO_METHOD_ATTR_PUBLIC &&
         (flags & MONO_METHOD_ATTR_STATIC) == 0;
}

// The class's own public instance method `name` without parameters.
MonoMethod* own_method(MonoClass* klass, std::string_view name) {
  // A null iterator starts the walk, and Mono keeps its place in it. An overload that does not
  // fit, such as Start(int), is passed over and the search goes on.
  void* iterator = nullptr;
  while (MonoMethod* method = mono_class_get_methods(klass, &iterator)) {
    if (name != mono_method_get_name(method)) continue;
    MonoMethodSignature* signature = mono_method_signature(method);
    if (signature != nullptr && mono_signature_get_param_count(signature) == 0 &&
        is_public_instance(method)) {
      return method;
    }
  }
  return nullptr;
}

// Start() may be inherited: the nearest declaration wins, and overrides are found at the call.
MonoMethod* inherited_method(MonoClass* klass, std::string_view name) {
  // A Start that is private, static or takes parameters does not end the search: own_method skips
  // it and the base class is tried next.
  for (MonoClass* at = klass; at != nullptr; at = mono_class_get_parent(at)) {
    if (MonoMethod* method = own_method(at, name)) return method;
  }
  return nullptr;
}

// Frees the GC handle that keeps a component's object alive between its creation and the end
// of the component.
class GcHandle {
 public:
  // Not pinned, so the collector may move the object. Use target() for its present address and do
  // not keep the pointer in native code.
  explicit GcHandle(MonoObject* object) : handle_(mono_gchandle_new(object, /*pinned=*/0)) {}
  ~GcHandle() {
    const RunTimeScope scope;  // the engine ends its components from native code
    mono_gchandle_free(handle_);
  }
  // A copy would free the same handle twice.
  GcHandle(const GcHandle&) = delete;
  GcHandle& operator=(const GcHandle&) = delete;
  MonoObject* target() const { return mono_gchandle_get_target(handle_); }

 private:
  std::uint32_t handle_;
};

class ManagedComponent final : public engine::Component {
 public:
  ManagedComponent(const ManagedCache& cache, const ManagedComponents::ComponentType& type,
                   std::unique_ptr<GcHandle> object)
      : cache_(cache), type_(type), object_(std::move(object)) {}

  // Throws a Fault with the exception's type and message when the managed Start() throws.
  void start() override {
    const RunTimeScope scope;
    MonoObject* self = object_->target();
    // mono_runtime_invoke runs exactly the method it is given, without virtual dispatch, so an
    // override has to be found here first.
    MonoMethod* start = mono_object_get_virtual_method(self, type_.start);
    invoke(cache_, start, self, nullptr, type_.name + " Start()");
  }

 private:
  const ManagedCache& cache_;
  const ManagedComponents::ComponentType& type_;  // kept for the process in the provider
  std::unique_ptr<GcHandle> object_;
};

}  // namespace

// Keeps references to the loader and the cache, so both must outlive it. Host::Impl declares them
// ahead of the provider and so destroys them after it.
ManagedComponents::ManagedComponents(ModuleLoader& modules, MonoDomain* domain,
                                     const ManagedCache& cache)
    : modules_(modules), domain_(domain), cache_(cache) {}

// Defined here because ComponentType is complete only in this file, and destroying the map's
// unique_ptrs needs the whole type.
ManagedComponents::~ManagedComponents() = default;

namespace {

// "; did you mean \"Menu\"?" when one of `candidates` is near `wanted`, as a slip of the
// keyboard makes it; nothing otherwise.
std::string did_you_mean(std::string_view wanted, const std::vector<std::string>& candidates) {
  std::vector<engine::Text> texts;
  texts.reserve(candidates.size());
  for (const std::string& candidate : candidates) texts.push_back(engine::from_utf8(candidate));
  const std::optional<engine::Text> near = engine::near_name(engine::from_utf8(wanted), texts);
  return near ? "; did you mean \"" + engine::to_utf8(*near) + "\"?" : std::string();
}

// The full names of the types a module defines, read from its type table without loading any
// (nested ones left out: a scene cannot name them), as far as a hint needs them.
std::vector<std::string> class_names(MonoImage* image) {
  std::vector<std::string> names;
  const MonoTableInfo* table = mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
  const int rows = mono_table_info_get_rows(table);
  // Rows count from 0 in this call. The cap bounds the work for a hint: of 5000 types, the last
  // 904 are not considered.
  for (int row = 0; row < rows && row < 4096; ++row) {
    std::uint32_t columns[MONO_TYPEDEF_SIZE] = {};
    mono_metadata_decode_row(table, row, columns, MONO_TYPEDEF_SIZE);
    const std::uint32_t visibility = columns[MONO_TYPEDEF_FLAGS] & MONO_TYPE_ATTR_VISIBILITY_MASK;
    // Nested types have visibility values of their own, a public nested one included, so these two
    // comparisons leave only top-level types.
    if (visibility != MONO_TYPE_ATTR_PUBLIC && visibility != MONO_TYPE_ATTR_NOT_PUBLIC) continue;
    const std::string name_space =
        mono_metadata_string_heap(image, columns[MONO_TYPEDEF_NAMESPACE]);
    const std::string name = mono_metadata_string_heap(image, columns[MONO_TYPEDEF_NAME]);
    // The pseudo-class for a module's global members. It is not nested and would pass the
    // visibility test.
    if (name == "<Module>") continue;
    names.push_back(name_space.empty() ? name : name_space + "." + name);
  }
  return names;
}

// The public instance text fields a scene can set on the class, its base classes' included.
std::vector<std::string> text_fields(MonoClass* klass) {
  std::vector<std::string> names;
  for (MonoClass* at = klass; at != nullptr; at = mono_class_get_parent(at)) {
    void* iterator = nullptr;
    while (MonoClassField* field = mono_class_get_fields(at, &iterator)) {
      const std::uint32_t flags = mono_field_get_flags(field);
      if ((flags & MONO_FIELD_ATTR_FIELD_ACCESS_MASK) != MONO_FIELD_ATTR_PUBLIC ||
          (flags & MONO_FIELD_ATTR_STATIC) != 0 ||
          mono_type_get_type(mono_field_get_type(field)) != MONO_TYPE_STRING) {
        continue;
      }
      names.emplace_back(mono_field_get_name(field));
    }
  }
  return names;
}

}  // namespace

std::unique_ptr<engine::Component> ManagedComponents::create(
    std::string_view type_name, const engine::ComponentFields& fields) {
  // resolve() and field() use the caches without locking, so they may only be called with this
  // held.
  const std::lock_guard lock(mutex_);
  const RunTimeScope scope;
  ComponentType& type = resolve(type_name);
  // All fields are resolved before the object exists, so a wrong name throws before any of the
  // component's own code has run. The pointers refer into `fields`, which outlives this call.
  std::vector<std::pair<MonoClassField*, const engine::Text*>> values;
  for (const auto& [name, value] : fields) values.emplace_back(field(type, name), &value);

  MonoObject* object = mono_object_new(domain_, type.klass);
  if (object == nullptr) throw Fault("managed component " + type.name + " cannot be made");
  // Taken before the constructor runs, so the object is held from here on. If a later step throws,
  // the unique_ptr frees the handle.
  auto handle = std::make_unique<GcHandle>(object);
  invoke(cache_, type.constructor, object, nullptr, type.name + " constructor");
  // After the constructor, so that scene values replace the defaults it set.
  for (const auto& [target, value] : values) {
    // For a reference-type field Mono takes the object pointer itself as the value, not the
    // address of a variable that holds it.
    mono_field_set_value(object, target, to_managed(domain_, *value));
  }
  return std::make_unique<ManagedComponent>(cache_, type, std::move(handle));
}

ManagedComponents::ComponentType& ManagedComponents::resolve(std::string_view type_name) {
  // The key is the text as given, so "A.B,M" and "A.B, M" make two entries for one class, both
  // with the name "A.B, M".
  if (const auto it = types_.find(type_name); it != types_.end()) return *it->second;

  const std::string quoted = std::string("\"").append(type_name) + "\"";
  const auto comma = type_name.find(',');
  const std::string_view full_type = trim(type_name.substr(0, comma));
  const std::string_view module =
      comma == std::string_view::npos ? std::string_view{} : trim(type_name.substr(comma + 1));
  // Without a comma the module is empty. A second comma, as in "A.B, M, Version=1", is refused
  // too.
  if (full_type.empty() || module.empty() || module.find(',') != std::string_view::npos) {
    throw Fault("managed component type " + quoted +
                " is not of the form \"Namespace.Type, Module\"");
  }
  // The last dot divides the name: "Game.Ui.Menu" gives "Game.Ui" and "Menu". Without a dot the
  // namespace is empty.
  const auto dot = full_type.rfind('.');
  const std::string name_space(dot == std::string_view::npos ? std::string_view{}
                                                             : full_type.substr(0, dot));
  const std::string class_name(dot == std::string_view::npos ? full_type
                                                             : full_type.substr(dot + 1));

  // Built aside and put in the map only when every check has passed, so a failed name leaves no
  // entry and is tried afresh next time.
  auto type = std::make_unique<ComponentType>();
  type->name = std::string(full_type) + ", " + std::string(module);
  MonoAssembly* assembly = modules_.find_or_load(module);
  if (assembly == nullptr) {
    throw Fault("managed component " + quoted + ": module " + std::string(module) +
                " is not loaded and not found" +
                did_you_mean(module, modules_.known_module_names()));
  }
  MonoImage* image = mono_assembly_get_image(assembly);
  type->klass = mono_class_from_name(image, name_space.c_str(), class_name.c_str());
  if (type->klass == nullptr) {
    throw Fault("managed component " + quoted + ": module " + std::string(module) +
                " has no class " + std::string(full_type) +
                did_you_mean(full_type, class_names(image)));
  }
  const std::uint32_t flags = mono_class_get_flags(type->klass);
  // Static classes are refused here as well, since metadata marks them abstract.
  if (mono_class_is_valuetype(type->klass) || (flags & MONO_TYPE_ATTR_INTERFACE) != 0 ||
      (flags & MONO_TYPE_ATTR_ABSTRACT) != 0) {
    throw Fault("managed component " + quoted + " is not a class that can be made");
  }
  // Only the class itself is searched, because constructors are not inherited.
  type->constructor = own_method(type->klass, ".ctor");
  if (type->constructor == nullptr) {
    throw Fault("managed component " + quoted + " has no public parameterless constructor");
  }
  type->start = inherited_method(type->klass, "Start");
  if (type->start == nullptr) {
    throw Fault("managed component " + quoted + " has no public instance Start()");
  }
  return *types_.emplace(std::string(type_name), std::move(type)).first->second;
}

MonoClassField* ManagedComponents::field(ComponentType& type, const std::string& name) {
  if (const auto it = type.fields.find(name); it != type.fields.end()) return it->second;
  // Searches the base classes too, as text_fields does for the hint.
  MonoClassField* found = mono_class_get_field_from_name(type.klass, name.c_str());
  const std::string where = "managed component " + type.name + ": field \"" + name + "\"";
  if (found == nullptr)
    throw Fault(where + " does not exist" + did_you_mean(name, text_fields(type.klass)));
  const std::uint32_t flags = mono_field_get_flags(found);
  if ((flags & MONO_FIELD_ATTR_FIELD_ACCESS_MASK) != MONO_FIELD_ATTR_PUBLIC ||
      (flags & MONO_FIELD_ATTR_STATIC) != 0) {
    throw Fault(where + " is not a public instance field");
  }
  if ((flags & (MONO_FIELD_ATTR_INIT_ONLY | MONO_FIELD_ATTR_LITERAL)) != 0) {
    throw Fault(where + " is read-only");
  }
  if (mono_type_get_type(mono_field_get_type(found)) != MONO_TYPE_STRING) {
    throw Fault(where + " is not a text (string) field");
  }
  // Only a field that passed all the checks gets here, which is why a cache hit can skip them.
  type.fields.emplace(name, found);
  return found;
}

}  // namespace tarn::runtime
