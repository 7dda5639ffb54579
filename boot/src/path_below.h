#pragma once

#include <optional>

#include "tarn/engine/text.h"

namespace tarn::boot {

// The one rule for a "/"-separated path below a folder (the data directory, the write root):
// what it may be, and the form every walk below the folder is given.
//
// Empty and "." components name the folder they are in and are dropped, so "a/", "/a",
// "a//b" and "./a" all name the folder a. Refused: a ".." component (it may leave the
// folder), a NUL (it would cut the name short) and a surrogate without its partner (it has no
// form on disk: two such texts would name one and the same entry).
struct PathBelow {
  // The components joined by single "/", none empty, none "."; empty for the folder itself.
  // None when refused.
  std::optional<engine::Text> path;
  // When refused: why, in words that follow "it" ("has a \"..\" component, ...").
  const char* refusal = nullptr;
};
PathBelow path_below(engine::TextView relative);

}  // namespace tarn::boot
