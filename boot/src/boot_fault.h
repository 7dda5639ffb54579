#pragma once

#include <stdexcept>

namespace tarn::boot {

// A failure of the boot module's own machinery (not of its input): the text-comparison
// service could not be set up, or its bookkeeping under the data directory (the trial
// record, set-aside copies, a signature's file) could not be read or written. Each message
// says what failed, naming the file and the reason. Faults of the engine stay the engine's.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarn::boot
