#include "member_kinds.h"

namespace tarn::image {

MemberKinds::MemberKinds(const TableLayout& layout)
    : method_defs_(std::make_unique<std::atomic<std::uint8_t>[]>(
          std::size_t{layout.rows(table::method_def)} + 1)),
      member_refs_(std::make_unique<std::atomic<std::uint8_t>[]>(
          std::size_t{layout.rows(table::member_ref)} + 1)),
      method_def_rows_(layout.rows(table::method_def)),
      member_ref_rows_(layout.rows(table::member_ref)) {}

}  // namespace tarn::image
