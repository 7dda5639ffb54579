#include "developer_line.h"

#include <cstdio>
#include <string>

#include "one_line.h"

namespace tarn::boot {

void developer_line(std::string_view text) noexcept {
  try {
    // Room for two paths and a reason; a line past it is cut rather than flooding the terminal.
    constexpr std::size_t kMaxLineBytes = 2000;
    const std::string line = "tarn boot: hot update: " + one_line(text, kMaxLineBytes) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Nothing to be done about a line that cannot be made.
  }
}

}  // namespace tarn::boot
