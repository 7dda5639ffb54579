#pragma once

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

}  // namespace tarn::image
