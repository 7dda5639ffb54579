#pragma once

#include "cli_header.h"
#include "heaps.h"
#include "section_map.h"
#include "table_layout.h"

namespace tarn::image {

// Checks what the CLI header and the tables point at outside the metadata, all of which the
// run time reads through unchecked pointers: the entry point, the resources directory and
// each embedded resource in it, the strong-name signature, the vtable fixups, and the data of
// every field with an RVA.
Status check_cli_directories(const CliHeader& cli, const SectionMap& sections, const Tables& tables,
                             const Heaps& heaps);

}  // namespace tarn::image
