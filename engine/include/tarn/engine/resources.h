#pragma once

#include <filesystem>
#include <optional>

#include "tarn/engine/text.h"

namespace tarn::engine {

// Built-in text resources: the file <dir>/<name>.txt, read as bytes and decoded with
// decode_text. A missing resource is none, distinct from an empty one.
class BuiltinResources {
 public:
  explicit BuiltinResources(std::filesystem::path dir);
  std::optional<Text> find(TextView name) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace tarn::engine
