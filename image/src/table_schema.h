#pragma once

#include <array>
#include <cstdint>

namespace tarn::image {

// The metadata tables this reader knows, 0x00..0x2C (ECMA-335 II.22), by their ids.
namespace table {
enum Id : std::uint8_t {
  module,
  type_ref,
  type_def,
  field_ptr,
  field,
  method_ptr,
  method_def,
  param_ptr,
  param,
  interface_impl,
  member_ref,
  constant,
  custom_attribute,
  field_marshal,
  decl_security,
  class_layout,
  field_layout,
  stand_alone_sig,
  event_map,
  event_ptr,
  event,
  property_map,
  property_ptr,
  property,
  method_semantics,
  method_impl,
  module_ref,
  type_spec,
  impl_map,
  field_rva,
  enc_log,
  enc_map,
  assembly,
  assembly_processor,
  assembly_os,
  assembly_ref,
  assembly_ref_processor,
  assembly_ref_os,
  file,
  exported_type,
  manifest_resource,
  nested_class,
  generic_param,
  method_spec,
  generic_param_constraint,
  count,
};
}  // namespace table

// The kinds of coded index (II.24.2.6): a tag in the low bits selects the table.
namespace coded {
enum Kind : std::uint8_t {
  type_def_or_ref,
  has_constant,
  has_custom_attribute,
  has_field_marshal,
  has_decl_security,
  member_ref_parent,
  has_semantics,
  method_def_or_ref,
  member_forwarded,
  implementation,
  custom_attribute_type,
  resolution_scope,
  type_or_method_def,
  count,
};
}  // namespace coded

// A tag value that maps to no table.
inline constexpr std::uint8_t no_table = 0xFF;

struct CodedIndexKind {
  const char* name;
  std::uint8_t tag_bits;
  std::uint8_t tag_count;               // tags 0..tag_count-1 exist; larger ones are invalid
  std::array<std::uint8_t, 22> target;  // table per tag, or no_table
};

enum class ColumnKind : std::uint8_t {
  u8,
  u16,
  u32,
  string,  // #Strings heap index
  guid,    // #GUID heap index (1-based, 16-byte units, 0 is null)
  blob,    // #Blob heap index
  table,   // simple index of a row of `target`
  list,    // first row of a run in `target`: 1..rows + 1, never decreasing down the table
  coded,   // coded index of kind `target`
};

struct Column {
  const char* name;
  ColumnKind kind;
  std::uint8_t target = 0;  // table id (table, list) or coded kind (coded)
  bool nullable = false;    // a coded index that may be 0
};

inline constexpr std::size_t max_columns = 9;

struct TableSchema {
  const char* name;
  std::uint8_t column_count;
  std::array<Column, max_columns> columns;
};

const TableSchema& table_schema(std::uint8_t table);
const CodedIndexKind& coded_kind(std::uint8_t kind);

// True for the Ptr tables, which only uncompressed (#-) metadata may have.
constexpr bool is_ptr_table(std::uint8_t id) {
  return id == table::field_ptr || id == table::method_ptr || id == table::param_ptr ||
         id == table::event_ptr || id == table::property_ptr;
}

}  // namespace tarn::image
