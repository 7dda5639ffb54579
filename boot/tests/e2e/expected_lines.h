#pragma once

// Expected output of a player run, written as one matcher per line, for the end-to-end suites.

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace tarn::boot::testing {

using Line = ::testing::Matcher<const std::string&>;
using Lines = std::vector<Line>;

// One run's lines followed by another's, so expectations read in the order the player prints.
inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The "module: NAME" line the fixture game prints for each module it loaded, in order.
inline Lines modules(const std::vector<std::string>& names) {
  Lines lines;
  for (const auto& n : names) lines.push_back(Line("module: " + n));
  return lines;
}

}  // namespace tarn::boot::testing
