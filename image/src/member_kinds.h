#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "table_layout.h"

namespace tarn::image {

// What each MethodDef and MemberRef row is (a method or a field, with `this` or without), as
// the checks of one image learn it: one byte per row, 0 until known. The signature walk notes
// it while it holds the row's blob, and the IL walk looks up the rows it meets unknown (on
// several threads the two run at once). A row's byte is a function of the image's bytes, so it
// only ever goes from 0 to its one value, and walks on several threads may share it.
class MemberKinds {
 public:
  // Bits of a row's byte.
  static constexpr std::uint8_t known = 0x1;
  static constexpr std::uint8_t method = 0x2;
  static constexpr std::uint8_t instance = 0x4;  // a method with `this`

  explicit MemberKinds(const TableLayout& layout);

  std::atomic<std::uint8_t>* of(std::uint8_t table) noexcept {
    return table == table::method_def ? method_defs_.get() : member_refs_.get();
  }
  // The rows of(table) has a byte for: 1 to this, inclusive.
  std::uint32_t rows(std::uint8_t table) const noexcept {
    return table == table::method_def ? method_def_rows_ : member_ref_rows_;
  }

  // The kind of a MethodDef row with these flags and this first byte of its signature (its
  // calling convention), and of a MemberRef row whose signature starts with `convention`.
  // Defined here so that the signature walk, which asks once per row, has them in line.
  static std::uint8_t of_method_def(std::uint32_t flags, std::uint8_t convention) noexcept {
    const bool has_this = (flags & method_static) == 0 && (convention & convention_has_this) != 0;
    return static_cast<std::uint8_t>(known | method | (has_this ? instance : 0));
  }
  // A MemberRef is a field's or a method's by its signature.
  static std::uint8_t of_member_ref(std::uint8_t convention) noexcept {
    const bool is_method = (convention & convention_kind_mask) != convention_field;
    const bool has_this = is_method && (convention & convention_has_this) != 0;
    return static_cast<std::uint8_t>(known | (is_method ? method : 0) | (has_this ? instance : 0));
  }

 private:
  static constexpr std::uint32_t method_static = 0x0010;
  static constexpr std::uint8_t convention_kind_mask = 0x0F;
  static constexpr std::uint8_t convention_field = 0x06;
  static constexpr std::uint8_t convention_has_this = 0x20;

  std::unique_ptr<std::atomic<std::uint8_t>[]> method_defs_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> member_refs_;
  std::uint32_t method_def_rows_;
  std::uint32_t member_ref_rows_;
};

}  // namespace tarn::image
