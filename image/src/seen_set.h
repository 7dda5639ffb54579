#pragma once

#include <cstdint>
#include <vector>

namespace tarn::image {

// A set of 64-bit keys that remembers what a walk has already checked (signature blobs by
// index and type parameter count; SeenIndexes when its bitmap would be larger). Open
// addressing in one array, sized once from the most keys the walk can insert, so inserting
// never allocates and never rehashes. The key ~0 is reserved for empty slots.
class SeenSet {
 public:
  explicit SeenSet(std::uint64_t most_keys) {
    const std::uint64_t slots = slots_for(most_keys);
    slots_.assign(slots, kEmpty);
    mask_ = slots - 1;
  }

  // The slots (8 bytes each) of a set for `most_keys`: at least twice as many, a power of two.
  static std::uint64_t slots_for(std::uint64_t most_keys) noexcept {
    std::uint64_t slots = 16;
    while (slots < 2 * most_keys) slots *= 2;
    return slots;
  }

  // True when `key` was not in the set (and now is).
  bool insert(std::uint64_t key) noexcept {
    std::uint64_t i = mix(key) & mask_;
    for (;;) {
      std::uint64_t& slot = slots_[i];
      if (slot == key) return false;
      if (slot == kEmpty) {
        slot = key;
        return true;
      }
      i = (i + 1) & mask_;
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static std::uint64_t mix(std::uint64_t key) noexcept {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return key;
  }

  std::vector<std::uint64_t> slots_;
  std::uint64_t mask_ = 0;
};

}  // namespace tarn::image
