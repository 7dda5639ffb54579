/*
 * Tallies errors by kind in a short list searched from the front, and hands the repeats to
 * callbacks.
 */
#include "repeated_errors.h"

namespace tarn::engine::detail {

bool RepeatedErrors::first_of_kind(const std::string& kind) {
  for (Shown& shown : shown_) {
    if (shown.kind == kind) {
      ++shown.more;
      return false;
    }
  }
  // With 8 kinds held, a ninth is not stored: even its first error goes to the shared count.
  if (shown_.size() < kKindsShown) {
    shown_.push_back(Shown{kind, 0});
    return true;
  }
  ++other_errors_;
  return false;
}

void RepeatedErrors::report(
    const std::function<void(const std::string& kind, std::uint64_t more)>& again,
    const std::function<void(std::uint64_t errors)>& others) const {
  for (const Shown& shown : shown_) {
    if (shown.more > 0) again(shown.kind, shown.more);
  }
  if (other_errors_ > 0) others(other_errors_);
}

}  // namespace tarn::engine::detail
