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

// Without --explain: after each of the boot shell's codes (11, 12, 21, B02, ...), one line on
// standard error with its cause in short (the first part of what --explain would say), and,
// once per run, a line saying that --explain says more. Notices are shown as notes; the other
// notes are left out.
class BriefCauseSink final : public engine::ExplainSink {
 public:
  void after_error(engine::TextView logged,
                   const std::optional<engine::Text>& explanation) override;
  void note(engine::TextView) override {}
  void notice(engine::TextView text) override;

 private:
  bool pointed_at_explain_ = false;  // under the engine's explanation lock
};

// Whether an error-level line is one of the boot shell's codes: two digits, or B and two.
bool is_boot_code(engine::TextView logged);
// An explanation in short: up to its first "; ", where the detail starts.
engine::Text in_short(engine::TextView explanation);

// What the player knows of an error-level line that nobody explained.
engine::Text explain_unexplained(engine::TextView logged);

}  // namespace tarn::player
