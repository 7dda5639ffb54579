#pragma once

#include <stdexcept>

namespace tarn::tools {

// Base of every fault the tools raise; each message names the file and the reason.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarn::tools
