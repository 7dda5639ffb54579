#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/engine/component.h"

// The parsed form of a scene file, before any component is created.
namespace tarn::engine::detail {

struct SceneComponentDescription {
  std::string type;
  ComponentFields fields;
};

struct SceneObjectDescription {
  std::string name;
  std::vector<SceneComponentDescription> components;
};

struct SceneDescription {
  std::vector<SceneObjectDescription> objects;
};

// Parses the JSON of a scene file:
//   {"objects": [{"name": "Boot", "components": [{"type": "...", "fields": {"k": "v"}}]}]}
// Raises SceneFormatError saying what is wrong and where (e.g. "objects[0].components[1]:
// \"type\" must be a non-empty string").
SceneDescription parse_scene(std::string_view json_utf8);

class SceneFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarn::engine::detail
