#pragma once

#include <stdexcept>

namespace tarn::boot {

// A failure of the boot module's own machinery (not of its input): the text-comparison
// service could not be set up. Each message says what failed.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarn::boot
