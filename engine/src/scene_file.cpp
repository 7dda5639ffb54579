/*
 * Turns the JSON text of a scene into a SceneDescription in two passes. A streaming pass checks
 * syntax, nesting and size; only text that passes is parsed into a document, which is then walked
 * from objects to components to fields. One set of counts goes through the whole walk, so the
 * component and field caps hold for the scene and not for each object. Format errors carry a path
 * such as objects[0].components[1] when they concern one place in the scene.
 */
#include "scene_file.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tarn/engine/limits.h"

namespace tarn::engine::detail {

namespace {

using nlohmann::json;

// An empty `where` means the scene as a whole; the message then stands alone, without a leading
// colon.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw SceneFormatError(where.empty() ? what : where + ": " + what);
}

// Reads the text once without building anything, and stops at the first of the caps it
// passes (or at the first syntax error): what the document would cost is known before it is
// built.
class SizeCheck : public nlohmann::json_sax<json> {
 public:
  // The cap passed or the syntax error, once the read has stopped; empty while all is well.
  const std::string& failure() const { return failure_; }

  // The parser goes on while a callback returns true; false makes sax_parse stop and return false
  // itself.
  bool null() override { return value(); }
  bool boolean(bool /*value*/) override { return value(); }
  bool number_integer(number_integer_t /*value*/) override { return value(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return value(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return value(); }
  bool string(string_t& /*value*/) override { return value(); }
  bool binary(binary_t& /*value*/) override { return value(); }
  bool start_object(std::size_t /*elements*/) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(); }
  bool end_array() override { return close(); }
  // Member names are counted apart from values: {"a": 1, "b": [2]} has 2 members, 4 values (the
  // object, 1, the array, 2) and depth 2. A repeated name counts each time here, though the built
  // document keeps one member for it.
  bool key(string_t& /*name*/) override {
    return ++members_ <= limits::kSceneJsonMembers ||
           stop("more than " + std::to_string(limits::kSceneJsonMembers) +
                " members of JSON objects (the cap of a scene)");
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    return stop(std::string("not valid JSON: ") + error.what());
  }

 private:
  // The count goes up before the comparison, so a scene with exactly the cap passes and the next
  // value stops the read.
  bool value() {
    return ++values_ <= limits::kSceneJsonValues ||
           stop("more than " + std::to_string(limits::kSceneJsonValues) +
                " JSON values (the cap of a scene)");
  }
  // Depth is tested first and a failure there skips value(), so the nesting message is not
  // replaced by another. An array or object also counts as one value itself.
  bool open() {
    return (++depth_ <= limits::kSceneDepth ||
            stop("arrays and objects nested more than " + std::to_string(limits::kSceneDepth) +
                 " deep (the cap of a scene)")) &&
           value();
  }
  // Cannot go below zero: the parser reports an end only for an array or object whose start it has
  // reported.
  bool close() {
    --depth_;
    return true;
  }
  // Returns false so that a callback can be written as "within the cap, or stop".
  bool stop(std::string why) {
    failure_ = std::move(why);
    return false;
  }

  std::uint64_t depth_ = 0;
  std::uint64_t values_ = 0;
  std::uint64_t members_ = 0;
  std::string failure_;
};

// Counts what the scene holds against its caps as it is converted.
struct SceneCounts {
  std::uint64_t components = 0;
  std::uint64_t fields = 0;
};

void check_cap(std::uint64_t count, std::uint64_t cap, const char* what) {
  if (count > cap) {
    fail("", "more than " + std::to_string(cap) + " " + what + " (the cap of a scene)");
  }
}

// The pointer refers into `object`, and is null only when the key is absent. A member whose value
// is JSON null gives a valid pointer, so "components": null is refused as a wrong type and not
// taken as left out.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string required_string(const json& object, const char* key, const std::string& where) {
  const json* value = member(object, key);
  if (value == nullptr) fail(where, std::string("\"") + key + "\" is missing");
  // The type is tested before get_ref, which throws on a value that is not a string. An empty
  // string gets its own wording, since its type name alone would read as if it were acceptable.
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
    fail(where, std::string("\"") + key + "\" must be a non-empty string, found " +
                    (value->is_string() ? std::string("an empty string") : value->type_name()));
  }
  return value->get<std::string>();
}

ComponentFields parse_fields(const json& component, const std::string& where, SceneCounts& counts) {
  ComponentFields fields;
  const json* value = member(component, "fields");
  // A component without "fields" simply sets none.
  if (value == nullptr) return fields;
  if (!value->is_object())
    fail(where, "\"fields\" must be an object, found " + std::string(value->type_name()));
  // The whole object's size is added before any field is converted, so a component that passes the
  // cap costs no conversions.
  counts.fields += value->size();
  check_cap(counts.fields, limits::kSceneFields, "fields");
  for (const auto& [key, field] : value->items()) {
    // The engine's components have text fields only.
    if (!field.is_string()) {
      fail(where + ".fields." + key, "must be a string, found " + std::string(field.type_name()));
    }
    fields.emplace(key, from_utf8(field.get_ref<const std::string&>()));
  }
  return fields;
}

SceneObjectDescription parse_object(const json& object, const std::string& where,
                                    SceneCounts& counts) {
  if (!object.is_object())
    fail(where, "must be an object, found " + std::string(object.type_name()));
  SceneObjectDescription description;
  description.name = required_string(object, "name", where);
  const json* components = member(object, "components");
  // An object without "components" is an empty object in the scene.
  if (components == nullptr) return description;
  if (!components->is_array()) {
    fail(where, "\"components\" must be an array, found " + std::string(components->type_name()));
  }
  // Checked before the reserve below, so an oversized list is refused before memory is set aside
  // for it. Were the cap 10, objects with 6 and 5 components would fail at the second, as 11 > 10.
  counts.components += components->size();
  check_cap(counts.components, limits::kSceneComponents, "components");
  description.components.reserve(components->size());
  for (std::size_t i = 0; i < components->size(); ++i) {
    const json& component = (*components)[i];
    std::string component_where = where + ".components[" + std::to_string(i) + "]";
    if (!component.is_object()) {
      fail(component_where, "must be an object, found " + std::string(component.type_name()));
    }
    SceneComponentDescription parsed;
    parsed.type = required_string(component, "type", component_where);
    parsed.fields = parse_fields(component, component_where, counts);
    description.components.push_back(std::move(parsed));
  }
  return description;
}

}  // namespace

SceneDescription parse_scene(std::string_view json_utf8) {
  SizeCheck check;
  // A false result comes from stop(), through a cap or parse_error, so failure() holds the message
  // by then.
  if (!json::sax_parse(json_utf8.begin(), json_utf8.end(), &check)) {
    throw SceneFormatError(check.failure());
  }
  json document;
  // The syntax has already been accepted above; the catch keeps any library error raised while
  // building within the one exception type that callers handle.
  try {
    document = json::parse(json_utf8.begin(), json_utf8.end());
  } catch (const json::exception& error) {
    throw SceneFormatError(std::string("not valid JSON: ") + error.what());
  }
  if (!document.is_object()) {
    fail("", "the scene must be a JSON object, found " + std::string(document.type_name()));
  }
  const json* objects = member(document, "objects");
  if (objects == nullptr) fail("", "\"objects\" is missing");
  if (!objects->is_array()) {
    fail("", "\"objects\" must be an array, found " + std::string(objects->type_name()));
  }
  check_cap(objects->size(), limits::kSceneObjects, "objects");
  SceneDescription scene;
  scene.objects.reserve(objects->size());
  SceneCounts counts;
  // File order is kept for objects here and for components in parse_object; the scene manager
  // creates components in that order.
  for (std::size_t i = 0; i < objects->size(); ++i) {
    scene.objects.push_back(
        parse_object((*objects)[i], "objects[" + std::to_string(i) + "]", counts));
  }
  return scene;
}

}  // namespace tarn::engine::detail
