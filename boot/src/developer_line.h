#pragma once

#include <string_view>

namespace tarn::boot {

// One line on standard error, "tarn boot: hot update: <text>", with or without --explain: what
// the hot-update bookkeeping did and why, in the failure's own words. Standard output (the
// engine's log) is left as it is. `text` is written as one_line writes it.
void developer_line(std::string_view text) noexcept;

}  // namespace tarn::boot
