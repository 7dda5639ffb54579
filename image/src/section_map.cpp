/*
 * Turns an address into a block of the file's bytes, by finding its section and then working with
 * offsets into that section's raw data. Failures are reported at the place the address came from.
 */
#include "section_map.h"

#include "image_error.h"

namespace tarn::image {

Result<BoundedReader> SectionMap::map(std::uint32_t rva, std::uint64_t size, const char* what,
                                      std::uint64_t source) const {
  const Section* section = find(rva);
  if (section == nullptr) {
    return bad_section(source, std::string(what) + " at RVA " + hex(rva) + " (size " + hex(size) +
                                   ") is not inside the raw data of any section");
  }
  const std::uint64_t start = rva - section->virtual_address;
  // find() has made sure that start is below the raw size, so the subtraction cannot wrap. With
  // 0x200 raw bytes and a start of 0x1F0, a size up to 0x10 fits.
  if (size > section->raw.size() - start) {
    return bad_section(source, std::string(what) + " at RVA " + hex(rva) + " (size " + hex(size) +
                                   ") runs past the end of section " + section->name);
  }
  return section->raw.slice(start, size, what);
}

Result<BoundedReader> SectionMap::map_to_end(std::uint32_t rva, const char* what,
                                             std::uint64_t source) const {
  const Section* section = find(rva);
  if (section == nullptr) {
    return bad_section(source, std::string(what) + " at RVA " + hex(rva) +
                                   " is not inside the raw data of any section");
  }
  const std::uint64_t start = rva - section->virtual_address;
  // At least one byte long, as find() rejects an address at the raw data's end.
  return section->raw.slice(start, section->raw.size() - start, what);
}

}  // namespace tarn::image
