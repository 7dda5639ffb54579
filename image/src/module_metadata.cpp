#include <algorithm>
#include <set>
#include <utility>

#include "cli_header.h"
#include "heaps.h"
#include "il_member_uses.h"
#include "image_error.h"
#include "metadata_names.h"
#include "metadata_root.h"
#include "pe_headers.h"
#include "table_layout.h"
#include "table_rows.h"
#include "tarn/image/metadata.h"

namespace tarn::image {

namespace {

namespace t = table;

// Columns of the schema (table_schema.cpp).
constexpr std::uint8_t type_def_extends = 3, type_def_fields = 4, type_def_methods = 5;
constexpr std::uint8_t field_name = 1, field_signature = 2;
constexpr std::uint8_t method_name = 3, method_signature = 4;
constexpr std::uint8_t member_ref_class = 0, member_ref_name = 1, member_ref_signature = 2;
constexpr std::uint8_t assembly_ref_major = 0, assembly_ref_name = 6, assembly_ref_culture = 7;
constexpr std::uint8_t exported_name = 2, exported_namespace = 3;
constexpr std::uint8_t type_spec_signature = 0;

constexpr std::uint8_t genericinst = 0x15;
constexpr std::uint8_t kind_field = 0x06;

struct Reader {
  const Tables& tables;
  const Heaps& heaps;
  const MetadataNames& names;

  Result<std::string> string(std::uint8_t table, std::uint32_t row, std::uint8_t column) const {
    TARN_TRY_ASSIGN(const auto index, read_cell(tables, table, row, column));
    return heaps.string_at(index);
  }

  Result<Signature> signature(std::uint8_t table, std::uint32_t row, std::uint8_t column,
                              bool call_site) const {
    TARN_TRY_ASSIGN(const auto index, read_cell(tables, table, row, column));
    TARN_TRY_ASSIGN(const auto blob, heaps.blob_at(index));
    return read_signature(blob, tables, heaps, names, call_site);
  }

  // The end (exclusive) of the run that `row`'s list column starts.
  Result<std::uint32_t> run_end(std::uint8_t table, std::uint32_t row, std::uint8_t column,
                                std::uint8_t target) const {
    if (row == tables.layout.rows(table)) return tables.layout.rows(target) + 1;
    return read_cell(tables, table, row + 1, column);
  }

  Result<std::vector<AssemblyIdentity>> assembly_refs() const {
    std::vector<AssemblyIdentity> refs;
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::assembly_ref); ++row) {
      AssemblyIdentity ref;
      std::array<std::uint16_t*, 4> version = {&ref.major, &ref.minor, &ref.build, &ref.revision};
      for (std::uint8_t i = 0; i < version.size(); ++i) {
        TARN_TRY_ASSIGN(const auto part,
                        read_cell(tables, t::assembly_ref, row,
                                  static_cast<std::uint8_t>(assembly_ref_major + i)));
        *version[i] = static_cast<std::uint16_t>(part);
      }
      TARN_TRY_ASSIGN(ref.name, string(t::assembly_ref, row, assembly_ref_name));
      TARN_TRY_ASSIGN(ref.culture, string(t::assembly_ref, row, assembly_ref_culture));
      refs.push_back(std::move(ref));
    }
    return refs;
  }

  Result<std::vector<TypeDefinition>> types() const {
    std::vector<TypeDefinition> types;
    const std::uint32_t rows = tables.layout.rows(t::type_def);
    for (std::uint32_t row = 1; row <= rows; ++row) {
      TypeDefinition type;
      type.full_name = names.definitions()[row];
      TARN_TRY_ASSIGN(const auto extends, read_cell(tables, t::type_def, row, type_def_extends));
      const CodedIndexKind& kind = coded_kind(coded::type_def_or_ref);
      const std::uint32_t tag = extends & ((1u << kind.tag_bits) - 1);
      if (extends != 0 && tag < kind.tag_count) {
        type.has_base = names.name_of(kind.target[tag], extends >> kind.tag_bits, type.base);
      }
      TARN_TRY_ASSIGN(const auto first_field, read_cell(tables, t::type_def, row, type_def_fields));
      TARN_TRY_ASSIGN(const auto end_field, run_end(t::type_def, row, type_def_fields, t::field));
      for (std::uint32_t f = first_field; f < end_field; ++f) {
        MemberDefinition member{MemberKind::field, {}, {}};
        TARN_TRY_ASSIGN(member.name, string(t::field, f, field_name));
        TARN_TRY_ASSIGN(member.signature, signature(t::field, f, field_signature, false));
        type.members.push_back(std::move(member));
      }
      TARN_TRY_ASSIGN(const auto first_method,
                      read_cell(tables, t::type_def, row, type_def_methods));
      TARN_TRY_ASSIGN(const auto end_method,
                      run_end(t::type_def, row, type_def_methods, t::method_def));
      for (std::uint32_t m = first_method; m < end_method; ++m) {
        MemberDefinition member{MemberKind::method, {}, {}};
        TARN_TRY_ASSIGN(member.name, string(t::method_def, m, method_name));
        TARN_TRY_ASSIGN(member.signature, signature(t::method_def, m, method_signature, false));
        type.members.push_back(std::move(member));
      }
      types.push_back(std::move(type));
    }
    return types;
  }

  Result<std::vector<std::string>> exported_types() const {
    std::vector<std::string> out;
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::exported_type); ++row) {
      TARN_TRY_ASSIGN(const auto name, string(t::exported_type, row, exported_name));
      TARN_TRY_ASSIGN(const auto ns, string(t::exported_type, row, exported_namespace));
      out.push_back(ns.empty() ? name : ns + "." + name);
    }
    return out;
  }

  // The type a MemberRef's parent names when it is in another assembly: a type reference, or
  // a generic instantiation of one. False for members of this module's own types.
  Result<bool> foreign_parent(std::uint32_t parent_value, TypeName& out) const {
    const CodedIndexKind& kind = coded_kind(coded::member_ref_parent);
    const std::uint32_t tag = parent_value & ((1u << kind.tag_bits) - 1);
    const std::uint32_t row = parent_value >> kind.tag_bits;
    if (tag >= kind.tag_count) return false;
    if (kind.target[tag] == t::type_ref) {
      if (!names.name_of(t::type_ref, row, out)) return false;
    } else if (kind.target[tag] == t::type_spec) {
      TARN_TRY_ASSIGN(const auto index, read_cell(tables, t::type_spec, row, type_spec_signature));
      TARN_TRY_ASSIGN(auto blob, heaps.blob_at(index));
      TARN_TRY_ASSIGN(const auto element, blob.u8());
      if (element != genericinst) return false;
      TARN_TRY(blob.skip(1));  // class or valuetype
      TARN_TRY_ASSIGN(const auto encoded, blob.compressed());
      if ((encoded & 3) != 1 || !names.name_of(t::type_ref, encoded >> 2, out)) return false;
    } else {
      return false;
    }
    return out.assembly != names.assembly();
  }

  Result<std::vector<MemberReference>> member_refs(
      const std::vector<std::vector<std::uint32_t>>& users) const {
    std::vector<MemberReference> refs;
    // The type and name of each method, for naming the users.
    std::vector<std::string> method_owner(tables.layout.rows(t::method_def) + 1);
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::type_def); ++row) {
      TARN_TRY_ASSIGN(const auto first, read_cell(tables, t::type_def, row, type_def_methods));
      TARN_TRY_ASSIGN(const auto end, run_end(t::type_def, row, type_def_methods, t::method_def));
      for (std::uint32_t m = first; m < end && m < method_owner.size(); ++m) {
        method_owner[m] = names.definitions()[row];
      }
    }
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::member_ref); ++row) {
      TARN_TRY_ASSIGN(const auto parent_value,
                      read_cell(tables, t::member_ref, row, member_ref_class));
      MemberReference ref;
      TARN_TRY_ASSIGN(const bool foreign, foreign_parent(parent_value, ref.parent));
      if (!foreign) continue;
      TARN_TRY_ASSIGN(ref.name, string(t::member_ref, row, member_ref_name));
      TARN_TRY_ASSIGN(const auto index,
                      read_cell(tables, t::member_ref, row, member_ref_signature));
      TARN_TRY_ASSIGN(const auto blob, heaps.blob_at(index));
      BoundedReader first = blob;
      TARN_TRY_ASSIGN(const auto convention, first.u8());
      ref.kind = convention == kind_field ? MemberKind::field : MemberKind::method;
      TARN_TRY_ASSIGN(ref.signature, read_signature(blob, tables, heaps, names, true));
      for (const std::uint32_t method : users[row]) {
        TARN_TRY_ASSIGN(const auto name, string(t::method_def, method, method_name));
        ref.used_by.push_back(method_owner[method] + "::" + name);
      }
      refs.push_back(std::move(ref));
    }
    return refs;
  }
};

Result<ModuleMetadata> read(std::span<const std::byte> bytes, AssemblyIdentity identity) {
  // The image passed validate_image: these layers read again what was checked.
  const BoundedReader file(bytes, 0, "image");
  TARN_TRY_ASSIGN(const auto pe, read_pe_headers(file));
  TARN_TRY_ASSIGN(const auto cli, read_cli_header(pe.sections, pe.cli_header));
  TARN_TRY_ASSIGN(const auto root, pe.sections.map(cli.metadata.rva, cli.metadata.size, "metadata",
                                                   cli.metadata.offset));
  TARN_TRY_ASSIGN(const auto streams, read_metadata_root(root));
  TARN_TRY_ASSIGN(const auto tables, read_table_stream(streams.tables));
  TARN_TRY_ASSIGN(const auto heaps, Heaps::read(streams));
  TARN_TRY_ASSIGN(const auto names, MetadataNames::read(tables, heaps, identity.name));
  const Reader reader{tables, heaps, names};

  ModuleMetadata out;
  TARN_TRY_ASSIGN(out.assembly_refs, reader.assembly_refs());
  TARN_TRY_ASSIGN(out.types, reader.types());
  TARN_TRY_ASSIGN(out.exported_types, reader.exported_types());
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t row = 1; row < names.references().size(); ++row) {
    const TypeName& ref = names.references()[row];
    if (ref.assembly != identity.name && seen.emplace(ref.assembly, ref.full_name).second) {
      out.type_refs.push_back(ref);
    }
  }
  std::vector<std::vector<std::uint32_t>> users(tables.layout.rows(t::member_ref) + 1);
  for_each_member_use(tables, pe.sections, [&users](std::uint32_t method, std::uint32_t ref) {
    if (ref < 1 || ref >= users.size()) return;
    // Methods are walked in row order, so a method's repeated uses come together.
    auto& list = users[ref];
    if (list.empty() || list.back() != method) list.push_back(method);
  });
  TARN_TRY_ASSIGN(out.member_refs, reader.member_refs(users));
  out.assembly = std::move(identity);
  return out;
}

}  // namespace

std::string Signature::to_string() const {
  std::string text;
  std::size_t next = 0;
  for (const char c : shape) {
    if (c == '@' && next < types.size()) {
      text += "[" + types[next].assembly + "]" + types[next].full_name;
      ++next;
    } else {
      text += c;
    }
  }
  return text;
}

std::variant<ModuleMetadata, ImageError> read_module_metadata(
    std::span<const std::byte> image) noexcept {
  try {
    auto identity = validate_image(image);
    if (auto* error = std::get_if<ImageError>(&identity)) return std::move(*error);
    auto result = read(image, std::get<AssemblyIdentity>(std::move(identity)));
    if (!result) return std::move(result).error();
    return std::move(result).value();
  } catch (const std::bad_alloc&) {
    return ImageError{ImageError::Code::bad_tables, 0, "out of memory reading the metadata"};
  }
}

}  // namespace tarn::image
