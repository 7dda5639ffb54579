/*
 * Reads the CLI header into a CliHeader after checking both sizes given for it, the directory's
 * and the header's own. The directories it lists are only recorded here, not followed.
 */
#include "cli_header.h"

#include "image_error.h"

namespace tarn::image {

namespace {

Result<DataDirectory> read_directory(BoundedReader& header) {
  DataDirectory out;
  // Taken before the reads move the cursor, so that later errors can point at the directory entry
  // itself.
  out.offset = header.offset();
  TARN_TRY_ASSIGN(out.rva, header.u32());
  TARN_TRY_ASSIGN(out.size, header.u32());
  return out;
}

}  // namespace

Result<CliHeader> read_cli_header(const SectionMap& sections, const DataDirectory& directory) {
  if (directory.size < cli_header_size) {
    return no_cli_header(directory.offset, "the CLI header directory is " + hex(directory.size) +
                                               " bytes, less than the header's 72");
  }
  auto mapped = sections.map(directory.rva, directory.size, "CLI header", directory.offset);
  if (!mapped) {
    // A mapping failure is reported as a missing CLI header, with the mapper's own message kept
    // inside.
    return no_cli_header(directory.offset, "the CLI header is not inside a section: " +
                                               std::move(mapped).error().message);
  }
  BoundedReader header = std::move(mapped).value();
  TARN_TRY_ASSIGN(const auto cb, header.u32());
  if (cb < cli_header_size) {
    return no_cli_header(header.base(),
                         "the CLI header says it is " + hex(cb) + " bytes, less than 72");
  }
  // The fields read from here on end at byte 56, inside the 72 already known to be mapped.
  CliHeader out;
  TARN_TRY(header.skip(4));  // runtime version
  TARN_TRY_ASSIGN(out.metadata, read_directory(header));
  TARN_TRY_ASSIGN(out.flags, header.u32());
  out.entry_point_offset = header.offset();
  TARN_TRY_ASSIGN(out.entry_point, header.u32());
  TARN_TRY_ASSIGN(out.resources, read_directory(header));
  TARN_TRY_ASSIGN(out.strong_name, read_directory(header));
  TARN_TRY(header.skip(8));  // code manager table: unused
  TARN_TRY_ASSIGN(out.vtable_fixups, read_directory(header));
  return out;
}

}  // namespace tarn::image
