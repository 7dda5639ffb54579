#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::test_support {

// Whether `part` occurs anywhere in `text`: the check the suites make on a tool's output.
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of a tool's output, without their line ends; a last line may lack its '\n'.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tarn::test_support
