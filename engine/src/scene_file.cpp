#include "scene_file.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tarn::engine::detail {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw SceneFormatError(where.empty() ? what : where + ": " + what);
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string required_string(const json& object, const char* key, const std::string& where) {
  const json* value = member(object, key);
  if (value == nullptr) fail(where, std::string("\"") + key + "\" is missing");
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
    fail(where, std::string("\"") + key + "\" must be a non-empty string, found " +
                    (value->is_string() ? std::string("an empty string") : value->type_name()));
  }
  return value->get<std::string>();
}

ComponentFields parse_fields(const json& component, const std::string& where) {
  ComponentFields fields;
  const json* value = member(component, "fields");
  // A component without "fields" simply sets none.
  if (value == nullptr) return fields;
  if (!value->is_object())
    fail(where, "\"fields\" must be an object, found " + std::string(value->type_name()));
  for (const auto& [key, field] : value->items()) {
    // The engine's components have text fields only.
    if (!field.is_string()) {
      fail(where + ".fields." + key, "must be a string, found " + std::string(field.type_name()));
    }
    fields.emplace(key, from_utf8(field.get_ref<const std::string&>()));
  }
  return fields;
}

SceneObjectDescription parse_object(const json& object, const std::string& where) {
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
  for (std::size_t i = 0; i < components->size(); ++i) {
    const json& component = (*components)[i];
    std::string component_where = where + ".components[" + std::to_string(i) + "]";
    if (!component.is_object()) {
      fail(component_where, "must be an object, found " + std::string(component.type_name()));
    }
    SceneComponentDescription parsed;
    parsed.type = required_string(component, "type", component_where);
    parsed.fields = parse_fields(component, component_where);
    description.components.push_back(std::move(parsed));
  }
  return description;
}

}  // namespace

SceneDescription parse_scene(std::string_view json_utf8) {
  json document;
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
  SceneDescription scene;
  scene.objects.reserve(objects->size());
  for (std::size_t i = 0; i < objects->size(); ++i) {
    scene.objects.push_back(parse_object((*objects)[i], "objects[" + std::to_string(i) + "]"));
  }
  return scene;
}

}  // namespace tarn::engine::detail
