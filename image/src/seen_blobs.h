#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "seen_set.h"

namespace tarn::image {

// Which blobs of the #Blob heap a walk has already checked, by their index. One bit per byte
// of the heap when that takes no more room than a SeenSet for the walk's most keys (counted
// over every round, see forget_all), else that
// SeenSet: so it never costs more than the set would, and for the images we meet (a few
// bytes of heap per row that names a blob) it is the bitmap, a fraction of the set's size
// that stays in the cache where the set's random probes missed it once per row.
class SeenBlobs {
 public:
  SeenBlobs(std::uint64_t heap_size, std::uint64_t most_keys) {
    const std::uint64_t words = heap_size / 64 + 1;
    if (words <= SeenSet::slots_for(most_keys)) {
      bits_.assign(words, 0);
    } else {
      set_.emplace(most_keys);
    }
  }

  // True when `index` was not in the set since the last forget_all() (and now is).
  bool insert(std::uint32_t index) noexcept {
    if (set_) return set_->insert(std::uint64_t{round_} << 32 | index);
    // An index past the heap names no blob: the caller's read of it fails, so it is never
    // looked at twice.
    if (index / 64 >= bits_.size()) return true;
    std::uint64_t& word = bits_[index / 64];
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

  // Empties the set, for a walk that reads the same blobs another way. The set's keys carry a
  // round number instead, so that this costs it nothing.
  void forget_all() noexcept {
    if (set_) {
      ++round_;
    } else {
      std::fill(bits_.begin(), bits_.end(), 0);
    }
  }

 private:
  std::vector<std::uint64_t> bits_;  // one per index 0 .. heap size (an index may be the end)
  std::optional<SeenSet> set_;
  std::uint32_t round_ = 0;
};

}  // namespace tarn::image
