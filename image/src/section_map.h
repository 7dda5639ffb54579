#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bounded_reader.h"

namespace tarn::image {

// One section of the image: where it is in memory and the bytes the file holds for it.
struct Section {
  std::string name;
  std::uint32_t virtual_address = 0;
  BoundedReader raw;  // the section's raw data, inside the file
};

// Maps relative virtual addresses to the bytes of the file. A range maps only when it lies in
// the raw data of one section: the run time maps RVAs through the raw data size as well, so a
// range in the zero-filled tail of a section (virtual size over raw size) has no bytes here.
class SectionMap {
 public:
  SectionMap() = default;
  explicit SectionMap(std::vector<Section> sections) : sections_(std::move(sections)) {}

  // The bytes [rva, rva + size) as a block named `what`. `source` is where the image holds the
  // RVA, for the message when it does not map.
  Result<BoundedReader> map(std::uint32_t rva, std::uint64_t size, const char* what,
                            std::uint64_t source) const;
  // The bytes from `rva` to the end of its section.
  Result<BoundedReader> map_to_end(std::uint32_t rva, const char* what, std::uint64_t source) const;

  const std::vector<Section>& sections() const noexcept { return sections_; }

  // What map_to_end gives when it succeeds, without a Result: false where it fails (it then
  // makes the message). In line: the body walk asks this for every method body.
  bool to_end(std::uint32_t rva, const char* what, BoundedReader& out) const noexcept {
    const Section* section = find(rva);
    if (section == nullptr) return false;
    const std::uint64_t start = rva - section->virtual_address;
    const std::span<const std::byte> raw = section->raw.bytes();
    out = BoundedReader(raw.subspan(start), section->raw.base() + start, what);
    return true;
  }

 private:
  // The first section that holds the address wins, as in the run time's own mapping. The
  // header layer caps the section count, so this scan is bounded.
  const Section* find(std::uint32_t rva) const noexcept {
    for (const auto& section : sections_) {
      if (rva >= section.virtual_address && rva - section.virtual_address < section.raw.size()) {
        return &section;
      }
    }
    return nullptr;
  }

  std::vector<Section> sections_;
};

}  // namespace tarn::image
