#pragma once

#include <stdexcept>
#include <string>

namespace tarn::engine {

// Base of every fault the engine raises: misuse by a caller (an empty resource name, a
// resource used after its bundle was unloaded) or a file-system error. Each says what failed
// and on which name or path.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file-system operation failed; the message names the path and the reason.
class IoFault : public Fault {
 public:
  using Fault::Fault;
};

}  // namespace tarn::engine
