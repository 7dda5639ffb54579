#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// Every name a row takes from #Strings is valid UTF-8 without control characters, and starts
// on a character: the run time converts names while it loads types and signatures, and a
// damaged one has been seen to end in a crash of its compiler instead of a load error. One
// pass over the heap and one over the string columns; nothing is allocated unless a bad name
// is found.
Status check_names(const Tables& tables, const Heaps& heaps);

// A bad stretch of #Strings: the string it lies in starts at `start`, its first bad byte (not
// valid UTF-8, or a control character) is `at`.
struct BadName {
  std::uint32_t start;
  std::uint32_t at;
  const char* why;
};
// The bad stretches of the heap `text`, in heap order: at most one per string.
std::vector<BadName> bad_names(std::span<const std::byte> text);

}  // namespace tarn::image
