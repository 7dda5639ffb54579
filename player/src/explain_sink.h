#pragma once

#include <optional>

#include "tarn/engine/explain.h"

namespace tarn::player {

// --explain: each explanation is one line on standard error, right after the error-level
// line it explains (which goes to standard output). A line nobody explained gets what the
// player knows of it: the meaning of the boot shell's codes, or a word on where other lines
// come from. Notes of what went wrong without a line start with "note: ".
class StderrExplainSink final : public engine::ExplainSink {
 public:
  void after_error(engine::TextView logged,
                   const std::optional<engine::Text>& explanation) override;
  void note(engine::TextView text) override;
};

// What the player knows of an error-level line that nobody explained.
engine::Text explain_unexplained(engine::TextView logged);

}  // namespace tarn::player
