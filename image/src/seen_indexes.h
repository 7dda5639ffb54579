#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "seen_set.h"

namespace tarn::image {

// A set of 32-bit indexes below a limit that a walk has already checked: offsets of blobs in
// the #Blob heap, RVAs of method bodies. One bit per index below the limit when that fits in
// `room` 8-byte words, else a SeenSet: callers give as room what the hash set (and whatever
// else the bitmap replaces) would take, so it never costs more, and for the images we meet it
// is the bitmap, which stays in the cache where the set's random probes missed it once per
// key. An index at or past the limit may go unremembered: the caller's read of it fails, so it
// is never asked about twice.
class SeenIndexes {
 public:
  // `most_keys`: the most indexes inserted, counted over every round (see forget_all).
  SeenIndexes(std::uint64_t limit, std::uint64_t room, std::uint64_t most_keys) {
    const std::uint64_t words = limit / 64 + 1;
    if (words <= room) {
      bits_.assign(words, 0);
    } else {
      set_.emplace(most_keys);
    }
  }
  // Room for the bitmap: what a SeenSet for `most_keys` takes.
  static std::uint64_t room_of_set(std::uint64_t most_keys) noexcept {
    return SeenSet::slots_for(most_keys);
  }

  // True when `index` was not in the set since the last forget_all() (and now is).
  bool insert(std::uint32_t index) noexcept {
    if (set_) return set_->insert(std::uint64_t{round_} << 32 | index);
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
  std::vector<std::uint64_t> bits_;  // one per index 0 .. limit
  std::optional<SeenSet> set_;
  std::uint32_t round_ = 0;
};

}  // namespace tarn::image
