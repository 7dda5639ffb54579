#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "tarn/engine/text.h"

namespace tarn::engine {

class Explanations;

// Built-in text resources: the file <dir>/<name>.txt, read as bytes and decoded with
// decode_text. A missing resource is none, distinct from an empty one. When explanations
// are wanted, a missing resource beside a file of a near name ("HotUpdate.txt" for
// "HotUpate") is noted, once per name.
class BuiltinResources {
 public:
  explicit BuiltinResources(std::filesystem::path dir, Explanations* explanations = nullptr);
  std::optional<Text> find(TextView name) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void note_near_names(TextView name) const;

  std::filesystem::path dir_;
  Explanations* explanations_;
  mutable std::mutex noted_mutex_;
  mutable std::set<Text> noted_;
};

}  // namespace tarn::engine
