#include "probe.h"

#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/invoke_static.h"

namespace tarn::reftype_test {

std::string probe(const char* method) {
  if (!runtime::Host::is_started()) {
    runtime::Host::start({TARN_REFTYPE_TEST_MANAGED, {}});
  }
  const auto result = invoke_static(runtime::Host::get(), "tarn.reftype.harness",
                                    "Tarn.Reftype.Harness.Probe", method);
  return result.value_or("");
}

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> lines(const std::string& text) {
  return split(text, '\n');
}

std::vector<std::string> fields(const std::string& line) {
  return split(line, '\t');
}

}  // namespace tarn::reftype_test
