#pragma once

#include <cstddef>
#include <optional>

#include "tarn/engine/text.h"

namespace tarn::engine {

// Reads a module manifest one line at a time. A line ends at a line feed, a carriage return,
// or a carriage return followed by a line feed; a last line without a line end counts, and a
// line end at the very end adds no empty line. Nothing is trimmed. Lines are taken only as
// they are asked for, so lines after a failure are never read.
class ManifestLines {
 public:
  explicit ManifestLines(TextView text) : text_(text) {}

  // The next line, or none when the text is used up.
  std::optional<Text> next();

 private:
  TextView text_;  // the caller keeps the text alive while reading
  std::size_t pos_ = 0;
};

}  // namespace tarn::engine
