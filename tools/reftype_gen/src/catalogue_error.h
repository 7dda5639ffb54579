#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::reftype_gen {

// Anything wrong with the catalogue: a line that does not parse ("file:line: reason"), or
// checks that failed on the whole (each failure one line of the message).
class CatalogueError : public std::runtime_error {
 public:
  explicit CatalogueError(const std::string& message) : std::runtime_error(message) {}
  explicit CatalogueError(std::vector<std::string> failures)
      : std::runtime_error(join(failures)), failures_(std::move(failures)) {}

  // The failed checks, one per entry (empty for a parse error).
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
      if (!out.empty()) out += '\n';
      out += l;
    }
    return out;
  }
  std::vector<std::string> failures_;
};

// A syntax error inside one line; the catalogue reader adds the file and line.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarn::reftype_gen
