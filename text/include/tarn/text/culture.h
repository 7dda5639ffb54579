#pragma once

#include <stdexcept>

#include "tarn/text/text.h"

// Comparisons of text by the rules of the user's language and region (the default locale), as
// opposed to comparisons of code units.
namespace tarn::text {

// The comparison service could not be set up or failed; the message says which step.
class CultureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether `text` ends with `suffix` under the current default locale's comparison rules at
// tertiary strength: case-sensitive, but culture-aware rather than a comparison of code units
// (canonically equivalent forms match). An empty `suffix` always matches. Raises CultureError.
bool culture_ends_with(TextView text, TextView suffix);

}  // namespace tarn::text
