#include "path_below.h"

#include <utility>

namespace tarn::boot {

PathBelow path_below(engine::TextView relative) {
  if (relative.find(u'\0') != engine::TextView::npos) {
    return {std::nullopt, "holds a NUL, which no folder name can"};
  }
  if (engine::has_unpaired_surrogate(relative)) {
    return {std::nullopt, "holds a surrogate without its partner, which no folder name can"};
  }
  engine::Text joined;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find(u'/', start);
    if (end == engine::TextView::npos) end = relative.size();
    const engine::TextView part = relative.substr(start, end - start);
    if (part == u"..") {
      return {std::nullopt, "has a \"..\" component, which may lead outside the data directory"};
    }
    if (!part.empty() && part != u".") {
      if (!joined.empty()) joined += u'/';
      joined += part;
    }
    start = end + 1;
  }
  return {std::move(joined), nullptr};
}

}  // namespace tarn::boot
