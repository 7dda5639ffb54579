/*
 * Hands out the generated constant that names this build's check.
 */
#include "check_id.h"

#include "tarn/image/image.h"

namespace tarn::image {

std::string_view check_id() noexcept {
  return kCheckId;
}

}  // namespace tarn::image
