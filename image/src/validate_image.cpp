#include "bounded_reader.h"
#include "cli_directories.h"
#include "cli_header.h"
#include "custom_attributes.h"
#include "definition_rules.h"
#include "heaps.h"
#include "image_error.h"
#include "marshal_rules.h"
#include "metadata_root.h"
#include "method_bodies.h"
#include "name_rules.h"
#include "pe_headers.h"
#include "signatures.h"
#include "table_layout.h"
#include "table_rows.h"
#include "table_rules.h"
#include "tarn/image/image.h"
#include "type_cycles.h"

namespace tarn::image {

namespace {

using namespace image;

// Column numbers of the Assembly table's schema.
constexpr std::uint8_t assembly_major = 1;
constexpr std::uint8_t assembly_name = 7;
constexpr std::uint8_t assembly_culture = 8;

Status check_record_counts(const Tables& tables) {
  const std::uint64_t stream = tables.blocks[table::module].base();
  // The run time reads only the first Module row; further rows are never looked at.
  if (tables.layout.rows(table::module) == 0) {
    return bad_tables(stream, "the Module table is empty");
  }
  const std::uint32_t assemblies = tables.layout.rows(table::assembly);
  if (assemblies == 0) return no_assembly(tables.blocks[table::assembly].base());
  if (assemblies > 1) {
    return bad_tables(tables.blocks[table::assembly].base(),
                      "the image has " + std::to_string(assemblies) + " assembly records");
  }
  return {};
}

Result<AssemblyIdentity> read_identity(const Tables& tables, const Heaps& heaps) {
  AssemblyIdentity identity;
  std::array<std::uint16_t*, 4> version = {&identity.major, &identity.minor, &identity.build,
                                           &identity.revision};
  for (std::uint8_t i = 0; i < version.size(); ++i) {
    TARN_TRY_ASSIGN(const auto part, read_cell(tables, table::assembly, 1,
                                               static_cast<std::uint8_t>(assembly_major + i)));
    *version[i] = static_cast<std::uint16_t>(part);
  }
  TARN_TRY_ASSIGN(const auto name, read_cell(tables, table::assembly, 1, assembly_name));
  TARN_TRY_ASSIGN(const auto culture, read_cell(tables, table::assembly, 1, assembly_culture));
  identity.name = heaps.string_at(name);
  identity.culture = heaps.string_at(culture);
  if (identity.name.empty()) {
    return bad_reference(cell_offset(tables, table::assembly, 1, assembly_name),
                         "the assembly record has an empty name");
  }
  return identity;
}

Result<AssemblyIdentity> validate(std::span<const std::byte> bytes, const LoadRules& rules) {
  const BoundedReader file(bytes, 0, "image");
  TARN_TRY_ASSIGN(const auto pe, read_pe_headers(file));
  TARN_TRY_ASSIGN(const auto cli, read_cli_header(pe.sections, pe.cli_header));
  if (cli.metadata.size == 0) {
    return bad_metadata_root(cli.metadata.offset, "the CLI header's metadata directory is empty");
  }
  TARN_TRY_ASSIGN(const auto root, pe.sections.map(cli.metadata.rva, cli.metadata.size, "metadata",
                                                   cli.metadata.offset));
  TARN_TRY_ASSIGN(const auto streams, read_metadata_root(root));
  TARN_TRY_ASSIGN(const auto tables, read_table_stream(streams.tables));
  TARN_TRY_ASSIGN(const auto heaps, Heaps::read(streams));
  TARN_TRY(check_record_counts(tables));
  TARN_TRY(check_rows(tables, heaps));
  TARN_TRY(check_signatures(tables, heaps));
  TARN_TRY(check_table_rules(tables));
  TARN_TRY(check_names(tables, heaps));
  TARN_TRY(check_type_cycles(tables, heaps));
  TARN_TRY(check_definitions(tables, heaps));
  TARN_TRY(check_custom_attributes(tables, heaps));
  TARN_TRY(check_marshalling(tables, heaps, rules.platform_calls_marshal));
  TARN_TRY(check_method_bodies(tables, heaps, pe.sections, bytes.size()));
  TARN_TRY(check_cli_directories(cli, pe.sections, tables, heaps));
  return read_identity(tables, heaps);
}

}  // namespace

std::variant<AssemblyIdentity, ImageError> validate_image(std::span<const std::byte> image,
                                                          const LoadRules& rules) noexcept {
  auto result = validate(image, rules);
  if (!result) return std::move(result).error();
  return std::move(result).value();
}

}  // namespace tarn::image
