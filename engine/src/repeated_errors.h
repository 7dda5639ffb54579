#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::engine::detail {

// One pass over many things that may each fail (a scene's components), reported so that a
// flood of one kind of error is one line in full and then one line with a count: a scene of a
// million components of an unknown type gives two lines, not a million. Only the first
// kKindsShown kinds are reported in full; the errors of any other kind are counted together.
class RepeatedErrors {
 public:
  static constexpr std::size_t kKindsShown = 8;

  // Counts one error of `kind`; whether it is the first of a kind shown, to be reported in full.
  bool first_of_kind(const std::string& kind);

  // After the pass: calls `again(kind, more)` for each kind shown that came `more` times after
  // its first, in the order first seen, then `others(errors)` once when errors of kinds not
  // shown were counted.
  void report(const std::function<void(const std::string& kind, std::uint64_t more)>& again,
              const std::function<void(std::uint64_t errors)>& others) const;

 private:
  struct Shown {
    std::string kind;
    std::uint64_t more = 0;
  };
  std::vector<Shown> shown_;
  std::uint64_t other_errors_ = 0;
};

}  // namespace tarn::engine::detail
