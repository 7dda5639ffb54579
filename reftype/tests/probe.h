#pragma once

#include <string>
#include <vector>

namespace tarn::reftype_test {

// Calls Tarn.Reftype.Harness.Probe.<method>() in the embedded run time, which this process
// starts on first use with the tests' managed folder, and returns its report.
std::string probe(const char* method);

// A report's lines.
std::vector<std::string> lines(const std::string& text);

// A line's fields, split at tabs.
std::vector<std::string> fields(const std::string& line);

}  // namespace tarn::reftype_test
