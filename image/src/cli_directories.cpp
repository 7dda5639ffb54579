/*
 * Follows what the CLI header and the metadata tables point at elsewhere in the image and reports
 * the first target that does not hold. check_cli_directories takes the header's own entries first,
 * then the rows of the resource and field data tables. RVAs go through SectionMap::map together
 * with the offset where the RVA itself is stored, so an error can point at the bad value. Nothing
 * is kept between calls, and the tables and heaps must have been set up beforehand.
 */
#include "cli_directories.h"

#include <unordered_map>

#include "image_error.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

// Column positions count from 0, as read_cell and cell_offset take them here, while rows count
// from 1.
constexpr std::uint8_t resource_offset_column = 0;
constexpr std::uint8_t resource_implementation_column = 3;
constexpr std::uint8_t field_rva_column = 0;
constexpr std::uint8_t field_rva_field_column = 1;
constexpr std::uint8_t field_signature_column = 2;
constexpr std::uint8_t class_layout_size_column = 1;
constexpr std::uint8_t class_layout_parent_column = 2;

// A zero entry point passes, since an image need not have one. With the native flag the value is
// an RVA, and a single mapped byte is all that is asked of it.
Status check_entry_point(const CliHeader& cli, const SectionMap& sections, const Tables& tables) {
  if (cli.entry_point == 0) return {};
  if ((cli.flags & cli_flag_native_entry_point) != 0) {
    TARN_TRY(sections.map(cli.entry_point, 1, "native entry point", cli.entry_point_offset));
    return {};
  }
  // The top byte of a token is the table and the low three bytes the row: 0x06000002 gives table
  // 0x06, row 2. Row 0 names nothing, so it is refused below.
  const std::uint32_t table = cli.entry_point >> 24;
  const std::uint32_t row = cli.entry_point & 0xFFFFFF;
  // A method of this module, or a file of the assembly that holds it.
  if ((table == table::method_def || table == table::file) && row != 0 &&
      row <= tables.layout.rows(static_cast<std::uint8_t>(table))) {
    return {};
  }
  return bad_reference(cli.entry_point_offset,
                       "entry point token " + hex(cli.entry_point) + " names no method or file");
}

// An absent directory passes; one that is present must map over its full size.
Status check_directory(const DataDirectory& directory, const SectionMap& sections,
                       const char* what) {
  if (!directory.present()) return {};
  TARN_TRY(sections.map(directory.rva, directory.size, what, directory.offset));
  return {};
}

// Each resource in this file is a 4-byte length and the data, at its row's offset in the
// resources directory.
Status check_resources(const CliHeader& cli, const SectionMap& sections, const Tables& tables) {
  const std::uint32_t rows = tables.layout.rows(table::manifest_resource);
  BoundedReader resources;
  bool mapped = false;
  for (std::uint32_t row = 1; row <= rows; ++row) {
    TARN_TRY_ASSIGN(const auto implementation, read_cell(tables, table::manifest_resource, row,
                                                         resource_implementation_column));
    if (implementation != 0) continue;  // in another file or assembly
    const std::uint64_t cell =
        cell_offset(tables, table::manifest_resource, row, resource_offset_column);
    // Mapping waits for the first embedded resource, so an image whose resources all lie in other
    // files or assemblies needs no resources directory.
    if (!mapped) {
      if (!cli.resources.present()) {
        return bad_reference(cell, "ManifestResource row " + std::to_string(row) +
                                       " is embedded but the image has no resources");
      }
      TARN_TRY_ASSIGN(resources, sections.map(cli.resources.rva, cli.resources.size, "resources",
                                              cli.resources.offset));
      mapped = true;
    }
    TARN_TRY_ASSIGN(const auto offset,
                    read_cell(tables, table::manifest_resource, row, resource_offset_column));
    // A copy, so that seeking for this row leaves the shared reader's cursor alone.
    BoundedReader resource = resources;
    bool fits = false;
    if (resource.seek(offset)) {
      const auto length = resource.u32();
      // The 4 length bytes are already read and no longer count as remaining: with 100 bytes of
      // resources and offset 90, a length of 6 fits and 7 does not.
      fits = length && length.value() <= resource.remaining();
    }
    if (!fits) {
      return bad_reference(cell, "ManifestResource row " + std::to_string(row) + " (offset " +
                                     hex(offset) + ") runs past the resources (size " +
                                     hex(resources.size()) + ")");
    }
  }
  return {};
}

// How many bytes the run time copies from a field's RVA: the size of its type, where the
// signature says it (a primitive, or a value type of this module with an explicit size). For
// any other type at least the first byte must be there.
Result<std::uint64_t> field_data_size(
    const Tables& tables, const Heaps& heaps, std::uint32_t field,
    const std::unordered_map<std::uint32_t, std::uint32_t>& class_sizes) {
  TARN_TRY_ASSIGN(const auto signature_index,
                  read_cell(tables, table::field, field, field_signature_column));
  TARN_TRY_ASSIGN(auto signature, heaps.blob_at(signature_index));
  const auto kind = signature.u8();
  if (!kind || kind.value() != 0x06) return 1;  // not a field signature: leave it to the loader
  // Goes round again only after a modifier. Each one uses up bytes of the signature, so the loop
  // ends at a type or at the end of the blob.
  for (;;) {
    const auto element = signature.u8();
    if (!element) return 1;
    switch (element.value()) {
      case 0x1F:  // required or optional modifier, then its type
      case 0x20:
        if (!signature.compressed()) return 1;
        continue;
      case 0x02:
      case 0x04:
      case 0x05:
        return 1;
      case 0x03:
      case 0x06:
      case 0x07:
        return 2;
      case 0x08:
      case 0x09:
      case 0x0C:
        return 4;
      case 0x0A:
      case 0x0B:
      case 0x0D:
      case 0x18:
      case 0x19:
        return 8;
      case 0x11: {  // value type: a TypeDefOrRef encoded index
        const auto type = signature.compressed();
        // The low two bits pick the table, and 0 means a type of this module with its row in the
        // bits above: 12 gives row 3. Other tables give no size here, hence the 1.
        if (!type || (type.value() & 0x3) != 0) return 1;
        const auto found = class_sizes.find(type.value() >> 2);
        return found == class_sizes.end() || found->second == 0 ? 1 : found->second;
      }
      default:
        return 1;
    }
  }
}

Status check_field_data(const SectionMap& sections, const Tables& tables, const Heaps& heaps) {
  const std::uint32_t rows = tables.layout.rows(table::field_rva);
  if (rows == 0) return {};
  // Explicit sizes by type row, gathered once so that each field costs a lookup and not a scan of
  // the class layout table. If a type has two rows, emplace keeps the first.
  std::unordered_map<std::uint32_t, std::uint32_t> class_sizes;
  for (std::uint32_t row = 1; row <= tables.layout.rows(table::class_layout); ++row) {
    TARN_TRY_ASSIGN(const auto parent,
                    read_cell(tables, table::class_layout, row, class_layout_parent_column));
    TARN_TRY_ASSIGN(const auto size,
                    read_cell(tables, table::class_layout, row, class_layout_size_column));
    class_sizes.emplace(parent, size);
  }
  for (std::uint32_t row = 1; row <= rows; ++row) {
    TARN_TRY_ASSIGN(const auto rva, read_cell(tables, table::field_rva, row, field_rva_column));
    TARN_TRY_ASSIGN(const auto field,
                    read_cell(tables, table::field_rva, row, field_rva_field_column));
    TARN_TRY_ASSIGN(const auto size, field_data_size(tables, heaps, field, class_sizes));
    TARN_TRY(sections.map(rva, size, "field data",
                          cell_offset(tables, table::field_rva, row, field_rva_column)));
  }
  return {};
}

}  // namespace

Status check_cli_directories(const CliHeader& cli, const SectionMap& sections, const Tables& tables,
                             const Heaps& heaps) {
  TARN_TRY(check_entry_point(cli, sections, tables));
  TARN_TRY(check_directory(cli.resources, sections, "resources"));
  TARN_TRY(check_directory(cli.strong_name, sections, "strong-name signature"));
  TARN_TRY(check_directory(cli.vtable_fixups, sections, "vtable fixups"));
  TARN_TRY(check_resources(cli, sections, tables));
  TARN_TRY(check_field_data(sections, tables, heaps));
  return {};
}

}  // namespace tarn::image
