#pragma once

#include <stdexcept>
#include <string>

namespace tarn::runtime {

// Every failure of the run time reaches C++ as this: a module that does not parse, a second
// load of an expected module, a managed exception (with its type and message), misuse such as
// using the run time before it is started.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& message, std::string exception_type = {})
      : std::runtime_error(message), exception_type_(std::move(exception_type)) {}
  // The managed exception's full type name ("System.NullReferenceException"), or empty when
  // the fault did not come from managed code.
  const std::string& exception_type() const { return exception_type_; }

 private:
  std::string exception_type_;
};

}  // namespace tarn::runtime
