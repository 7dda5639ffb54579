#pragma once

#include <string>

namespace tarn::test_support {

// Whether `part` occurs anywhere in `text`: the check the suites make on a tool's output.
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tarn::test_support
