#pragma once

#include <cstdint>

#include "bounded_reader.h"
#include "pe_headers.h"

namespace tarn::image {

// The CLI header (the runtime header of a managed image): where the metadata is, the entry
// point and the directories the run time reads later.
struct CliHeader {
  DataDirectory metadata;
  std::uint32_t flags = 0;
  std::uint32_t entry_point = 0;  // a token, or an RVA when flags has native_entry_point
  std::uint64_t entry_point_offset = 0;
  DataDirectory resources;
  DataDirectory strong_name;
  DataDirectory vtable_fixups;
};

inline constexpr std::uint32_t cli_flag_native_entry_point = 0x10;
inline constexpr std::uint32_t cli_header_size = 72;

// Reads the CLI header the optional header's directory 14 points to. The directory's whole
// range must lie inside one section.
Result<CliHeader> read_cli_header(const SectionMap& sections, const DataDirectory& directory);

}  // namespace tarn::image
