#pragma once

// tarn-bundle run as a program, for every suite here that drives it from outside.

#include <string>
#include <utility>
#include <vector>

#include "tarn/test_support/process.h"

namespace tarn::bundle_tests {

// TARN_BUNDLE_EXE is the built tool, set for this test target in CMakeLists.txt.
inline test_support::ProcessResult tarn_bundle(std::vector<std::string> args) {
  return test_support::run_program(TARN_BUNDLE_EXE, std::move(args));
}

}  // namespace tarn::bundle_tests
