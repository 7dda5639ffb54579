#include "developer_line.h"

#include <cstdio>
#include <string>

namespace tarn::boot {

void developer_line(std::string_view text) noexcept {
  try {
    std::string line = "tarn boot: hot update: ";
    for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Nothing to be done about a line that cannot be made.
  }
}

}  // namespace tarn::boot
