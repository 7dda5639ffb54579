#pragma once

#include <cstdint>

#include "bounded_reader.h"
#include "section_map.h"

namespace tarn::image {

// An (RVA, size) pair of the optional header or of the CLI header.
struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint64_t offset = 0;  // where the pair itself is in the image
  bool present() const noexcept { return rva != 0 || size != 0; }
};

// What the PE/COFF layer hands on: the sections and the CLI header's directory.
struct PeHeaders {
  bool pe32_plus = false;
  SectionMap sections;
  DataDirectory cli_header;
};

// The most sections the image may have (the PE/COFF limit of the system loader): it keeps
// every RVA lookup bounded.
inline constexpr std::uint16_t max_sections = 96;

// Reads the DOS header, the PE signature, the COFF header, the optional header (PE32 or
// PE32+) and the section table of `file`, the whole image.
Result<PeHeaders> read_pe_headers(const BoundedReader& file);

}  // namespace tarn::image
