#pragma once

#include "tarn/engine/text.h"

namespace tarn::boot {

// Whether `text` ends with `suffix` under the current default locale's comparison rules at
// tertiary strength: case-sensitive, but culture-aware rather than a comparison of code units
// (canonically equivalent forms match). An empty `suffix` always matches. Raises Fault when
// the comparison service cannot be set up.
bool culture_ends_with(engine::TextView text, engine::TextView suffix);

}  // namespace tarn::boot
