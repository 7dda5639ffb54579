#include "member_kinds.h"

namespace tarn::image {

namespace {

constexpr std::uint32_t method_static = 0x0010;
constexpr std::uint8_t convention_kind_mask = 0x0F;
constexpr std::uint8_t convention_field = 0x06;
constexpr std::uint8_t convention_has_this = 0x20;

}  // namespace

MemberKinds::MemberKinds(const TableLayout& layout)
    : method_defs_(std::make_unique<std::atomic<std::uint8_t>[]>(
          std::size_t{layout.rows(table::method_def)} + 1)),
      member_refs_(std::make_unique<std::atomic<std::uint8_t>[]>(
          std::size_t{layout.rows(table::member_ref)} + 1)),
      method_def_rows_(layout.rows(table::method_def)),
      member_ref_rows_(layout.rows(table::member_ref)) {}

std::uint8_t MemberKinds::of_method_def(std::uint32_t flags, std::uint8_t convention) noexcept {
  const bool has_this = (flags & method_static) == 0 && (convention & convention_has_this) != 0;
  return static_cast<std::uint8_t>(known | method | (has_this ? instance : 0));
}

// A MemberRef is a field's or a method's by its signature.
std::uint8_t MemberKinds::of_member_ref(std::uint8_t convention) noexcept {
  const bool is_method = (convention & convention_kind_mask) != convention_field;
  const bool has_this = is_method && (convention & convention_has_this) != 0;
  return static_cast<std::uint8_t>(known | (is_method ? method : 0) | (has_this ? instance : 0));
}

}  // namespace tarn::image
