#include "culture_suffix.h"

#include "boot_fault.h"
#include "tarn/text/culture.h"

namespace tarn::boot {

bool culture_ends_with(engine::TextView text, engine::TextView suffix) {
  try {
    return text::culture_ends_with(text, suffix);
  } catch (const text::CultureError& error) {
    throw Fault(error.what());
  }
}

}  // namespace tarn::boot
