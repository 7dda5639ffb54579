#include "tarn/engine/near_name.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarn::engine {

namespace {

char16_t folded(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Edits (insert, delete, change, swap of neighbours) from a to b, counted up to `limit`; any
// count over it is limit + 1. Names are short, and longer texts are cut off early.
std::size_t slips(TextView a, TextView b, std::size_t limit) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return limit + 1;
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> before(width), previous(width), current(width);
  for (std::size_t j = 0; j < width; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t change = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
          folded(a[i - 2]) == folded(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[b.size()], limit + 1);
}

}  // namespace

bool is_near_name(TextView wanted, TextView candidate) {
  if (wanted == candidate || wanted.empty() || candidate.empty()) return false;
  // Names longer than this are not names a person types; they are never near.
  constexpr std::size_t kLongestName = 256;
  if (wanted.size() > kLongestName || candidate.size() > kLongestName) return false;
  // In a name of a few characters one slip makes another name altogether.
  const std::size_t limit = wanted.size() >= 8 ? 2 : wanted.size() >= 4 ? 1 : 0;
  return slips(wanted, candidate, limit) <= limit;
}

std::optional<Text> near_name(TextView wanted, std::span<const Text> candidates) {
  for (const Text& candidate : candidates) {
    if (is_near_name(wanted, candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarn::engine
