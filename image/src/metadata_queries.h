#pragma once

#include <cstdint>
#include <string_view>

#include "heaps.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// Small questions about rows of an image that has passed the row walk, asked by the checks
// that follow it. None allocates.

// Whether the #Strings entry at `index` is exactly `text`.
bool string_is(const Heaps& heaps, std::uint32_t index, std::string_view text);

// Whether a TypeDefOrRef coded index names the type System.<name> (a TypeDef or a TypeRef).
bool names_system_type(const Tables& tables, const Heaps& heaps, std::uint32_t coded,
                       std::string_view name);

// Whether the TypeDef row is a value type: it extends System.ValueType or System.Enum and is
// not System.Enum itself.
bool is_value_type(const Tables& tables, const Heaps& heaps, std::uint32_t type_def);

// The rows [first, end) of a TypeDef's run in a list column (its fields or methods).
struct RowRun {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};
Result<RowRun> owned_rows(const Tables& tables, std::uint32_t type_def, std::uint8_t list_column,
                          std::uint8_t target_table);

// Column numbers used by several checks.
namespace column {
inline constexpr std::uint8_t type_def_flags = 0, type_def_name = 1, type_def_namespace = 2,
                              type_def_extends = 3, type_def_field_list = 4,
                              type_def_method_list = 5;
inline constexpr std::uint8_t type_ref_name = 1, type_ref_namespace = 2;
inline constexpr std::uint8_t field_flags = 0, field_signature = 2;
inline constexpr std::uint8_t method_flags = 2, method_name = 3, method_signature = 4,
                              method_param_list = 5;
inline constexpr std::uint8_t member_ref_class = 0, member_ref_name = 1, member_ref_signature = 2;
}  // namespace column

}  // namespace tarn::image
