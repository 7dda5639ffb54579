#pragma once

#include <cstdint>

#include "byte_cursor.h"
#include "table_layout.h"

// The bytes signature blobs are made of (element types, the calling-convention byte), and the
// bounds the signature check holds a blob to. Shared by everything that reads signatures, so
// that the walks agree on what each byte means.
namespace tarn::image::signature_bytes {

// Element types (II.23.1.16).
namespace element {
constexpr std::uint8_t void_type = 0x01;
constexpr std::uint8_t boolean = 0x02;
constexpr std::uint8_t r8 = 0x0D;
constexpr std::uint8_t string = 0x0E;
constexpr std::uint8_t ptr = 0x0F;
constexpr std::uint8_t byref = 0x10;
constexpr std::uint8_t valuetype = 0x11;
constexpr std::uint8_t class_type = 0x12;
constexpr std::uint8_t var = 0x13;
constexpr std::uint8_t array = 0x14;
constexpr std::uint8_t genericinst = 0x15;
constexpr std::uint8_t typedbyref = 0x16;
constexpr std::uint8_t native_int = 0x18;
constexpr std::uint8_t native_uint = 0x19;
constexpr std::uint8_t fnptr = 0x1B;
constexpr std::uint8_t object = 0x1C;
constexpr std::uint8_t szarray = 0x1D;
constexpr std::uint8_t mvar = 0x1E;
constexpr std::uint8_t cmod_reqd = 0x1F;
constexpr std::uint8_t cmod_opt = 0x20;
constexpr std::uint8_t sentinel = 0x41;
constexpr std::uint8_t pinned = 0x45;
}  // namespace element

// Calling-convention byte (II.23.2.1-3).
constexpr std::uint8_t kind_mask = 0x0F;
constexpr std::uint8_t kind_vararg = 0x05;
constexpr std::uint8_t kind_field = 0x06;
constexpr std::uint8_t kind_local = 0x07;
constexpr std::uint8_t kind_property = 0x08;
constexpr std::uint8_t kind_instantiation = 0x0A;
constexpr std::uint8_t flag_generic = 0x10;
constexpr std::uint8_t flag_has_this = 0x20;
constexpr std::uint8_t flag_explicit_this = 0x40;

// How deep types may nest, and how many dimensions an array may have.
constexpr unsigned max_depth = 64;
constexpr std::uint32_t max_array_rank = 32;

// An element type that is the whole type: a primitive, string, object or typed reference.
constexpr bool is_simple_element(std::uint8_t e) {
  return (e >= element::boolean && e <= element::r8) || e == element::string ||
         e == element::native_int || e == element::native_uint || e == element::object ||
         e == element::typedbyref;
}

// Reads a method signature's calling convention, generic parameter count and parameter count,
// leaving the cursor at the return type: false when the convention is not a method's (with
// `stand_alone`, a stand-alone signature's: any kind up to vararg), has a bit no method uses or
// an explicit this without this, or when a count is missing or a generic method has none.
inline bool read_method_head(ByteCursor& blob, bool stand_alone, std::uint8_t& kind,
                             std::uint32_t& count) {
  std::uint8_t convention = 0;
  if (!blob.u8(convention)) return false;
  kind = convention & kind_mask;
  const bool known = stand_alone ? kind <= kind_vararg : (kind == 0 || kind == kind_vararg);
  if (!known || (convention & 0x80) != 0 ||
      ((convention & flag_explicit_this) != 0 && (convention & flag_has_this) == 0)) {
    return false;
  }
  std::uint32_t generic_count = 0;
  if ((convention & flag_generic) != 0 && (!blob.compressed(generic_count) || generic_count == 0)) {
    return false;
  }
  return blob.compressed(count);
}

// Reads the TypeDef or TypeRef a CLASS, VALUETYPE, instantiation or modifier names (coded as
// TypeDefOrRef, never a TypeSpec): false when the value is missing, its tag is another's or its
// row is not in the table.
inline bool read_type_def_or_ref(ByteCursor& blob, const TableLayout& layout,
                                 std::uint32_t& coded) {
  if (!blob.compressed(coded)) return false;
  const std::uint32_t tag = coded & 0x3;
  const std::uint32_t row = coded >> 2;
  if (tag > 1) return false;
  const std::uint8_t target = tag == 0 ? table::type_def : table::type_ref;
  return row != 0 && row <= layout.rows(target);
}

// Reads an array shape's sizes and lower bounds, after its rank: false when a count is missing
// or above the rank, or a bound is missing.
inline bool skip_array_bounds(ByteCursor& blob, std::uint32_t rank) {
  for (int bounds = 0; bounds < 2; ++bounds) {  // sizes, then lower bounds
    std::uint32_t count = 0;
    if (!blob.compressed(count) || count > rank) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t bound = 0;
      if (!blob.compressed(bound)) return false;
    }
  }
  return true;
}

}  // namespace tarn::image::signature_bytes
