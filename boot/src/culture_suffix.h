#pragma once

#include "tarn/engine/text.h"

namespace tarn::boot {

// The text module's culture-aware suffix test (tarn/text/culture.h), raising the boot module's
// Fault when the comparison service cannot be set up.
bool culture_ends_with(engine::TextView text, engine::TextView suffix);

}  // namespace tarn::boot
