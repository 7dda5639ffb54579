#include "type_rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "image_error.h"
#include "metadata_queries.h"
#include "signature_bytes.h"
#include "table_rows.h"
#include "table_schema.h"

namespace tarn::image {

namespace {

namespace element = signature_bytes::element;

constexpr std::uint8_t field_layout_offset = 0, field_layout_field = 1;
constexpr std::uint8_t method_impl_body = 1, method_impl_declaration = 2;
constexpr std::uint8_t type_ref_scope = 0;
constexpr std::uint32_t layout_mask = 0x18, explicit_layout = 0x10;
// An object reference takes a pointer's 8 bytes, and must lie on a multiple of them.
constexpr std::uint32_t reference_size = 8;

// What a field takes in an explicit layout, told from its signature: an object reference, a
// number or pointer of a known size, or something else (a value type: its size and whether it
// holds references are not looked at here).
struct Place {
  enum Kind : std::uint8_t { reference, plain, unknown } kind = unknown;
  std::uint32_t size = 0;
};

Place place_of(const Heaps& heaps, std::uint32_t signature) {
  auto found = heaps.blob_at(signature);
  if (!found) return {};
  BoundedReader blob = found.value();
  auto convention = blob.u8();
  if (!convention || convention.value() != signature_bytes::kind_field) return {};
  for (;;) {
    auto next = blob.u8();
    if (!next) return {};
    switch (next.value()) {
      case element::cmod_reqd:
      case element::cmod_opt:
        if (!blob.compressed()) return {};
        continue;
      case 0x02:  // bool, i1, u1
      case 0x04:
      case 0x05:
        return {Place::plain, 1};
      case 0x03:  // char, i2, u2
      case 0x06:
      case 0x07:
        return {Place::plain, 2};
      case 0x08:  // i4, u4, r4
      case 0x09:
      case 0x0C:
        return {Place::plain, 4};
      case 0x0A:  // i8, u8, r8
      case 0x0B:
      case element::r8:
      case element::native_int:
      case element::native_uint:
      case element::ptr:
      case element::fnptr:
        return {Place::plain, 8};
      case element::string:
      case element::object:
      case element::class_type:
      case element::szarray:
      case element::array:
        return {Place::reference, reference_size};
      case element::genericinst: {
        auto what = blob.u8();
        if (what && what.value() == element::class_type) return {Place::reference, reference_size};
        return {};
      }
      default:
        return {};
    }
  }
}

class TypeRules {
 public:
  TypeRules(const Tables& tables, const Heaps& heaps)
      : tables_(tables), heaps_(heaps), cells_(tables) {}

  Status run() {
    TARN_TRY(check_bases());
    TARN_TRY(check_explicit_layouts());
    TARN_TRY(check_type_ref_scopes());
    return check_method_impls();
  }

 private:
  Status check_bases() const {
    for (std::uint32_t row = 1; row <= cells_.rows(table::type_def); ++row) {
      const std::uint32_t extends = cells_.get(table::type_def, row, column::type_def_extends);
      if (extends != 0 && names_system_type(cells_, heaps_, extends, "Array")) {
        return bad_reference(cell_offset(tables_, table::type_def, row, column::type_def_extends),
                             "TypeDef row " + std::to_string(row) +
                                 " column Extends: the type extends System.Array, which only "
                                 "the run time's own array types may");
      }
    }
    return {};
  }

  // The FieldLayout rows grouped by the type that owns each field.
  Status check_explicit_layouts() {
    const std::uint32_t rows = cells_.rows(table::field_layout);
    if (rows == 0 || cells_.rows(table::field_ptr) != 0) return {};
    struct Laid {
      std::uint32_t owner, offset, field;
      Place place;
    };
    std::vector<Laid> laid;
    laid.reserve(rows);
    std::vector<std::uint32_t> owners(std::size_t{cells_.rows(table::field)} + 1, 0);
    for (std::uint32_t type = 1; type <= cells_.rows(table::type_def); ++type) {
      const RowRun run = owned_rows(cells_, type, column::type_def_field_list, table::field);
      for (std::uint32_t f = run.first; f < run.end && f < owners.size(); ++f) owners[f] = type;
    }
    for (std::uint32_t row = 1; row <= rows; ++row) {
      const std::uint32_t field = cells_.get(table::field_layout, row, field_layout_field);
      const std::uint32_t owner = field < owners.size() ? owners[field] : 0;
      if (owner == 0 || (cells_.get(table::type_def, owner, column::type_def_flags) &
                         layout_mask) != explicit_layout) {
        continue;
      }
      const Place place =
          place_of(heaps_, cells_.get(table::field, field, column::field_signature));
      laid.push_back(
          {owner, cells_.get(table::field_layout, row, field_layout_offset), field, place});
    }
    std::sort(laid.begin(), laid.end(), [](const Laid& a, const Laid& b) {
      return a.owner != b.owner ? a.owner < b.owner : a.offset < b.offset;
    });
    for (std::size_t i = 0; i < laid.size(); ++i) {
      const Laid& a = laid[i];
      if (a.place.kind != Place::reference) continue;
      if (a.offset % reference_size != 0) {
        return layout_error(a, "at offset " + std::to_string(a.offset) + ", not a multiple of " +
                                   std::to_string(reference_size));
      }
      // Every field of the same type whose bytes meet the reference's.
      for (std::size_t j = 0; j < laid.size(); ++j) {
        const Laid& b = laid[j];
        if (j == i || b.owner != a.owner || b.place.kind == Place::unknown) continue;
        const std::uint64_t a_end = std::uint64_t{a.offset} + a.place.size;
        const std::uint64_t b_end = std::uint64_t{b.offset} + b.place.size;
        const bool meet = b.offset < a_end && a.offset < b_end;
        if (!meet) continue;
        if (b.place.kind == Place::reference && b.offset == a.offset) continue;
        return layout_error(a, "over the bytes of Field row " + std::to_string(b.field) +
                                   (b.place.kind == Place::reference ? ", another reference"
                                                                     : ", which is not one"));
      }
    }
    return {};
  }

  template <class Laid>
  ImageError layout_error(const Laid& laid, const std::string& where) const {
    return bad_reference(cell_offset(tables_, table::field, laid.field, column::field_signature),
                         "Field row " + std::to_string(laid.field) + " of TypeDef row " +
                             std::to_string(laid.owner) +
                             " (explicit layout): an object reference placed " + where);
  }

  Status check_type_ref_scopes() const {
    const std::uint32_t rows = cells_.rows(table::type_ref);
    for (std::uint32_t row = 1; row <= rows; ++row) {
      // ResolutionScope: two tag bits, 3 a TypeRef (the enclosing type). A chain longer than
      // the table comes back to a row it has passed.
      std::uint32_t current = row;
      for (std::uint32_t step = 0; step <= rows; ++step) {
        const std::uint32_t scope = cells_.get(table::type_ref, current, type_ref_scope);
        if ((scope & 3) != 3) break;
        current = scope >> 2;
        if (current == row || step == rows) {
          return bad_reference(cell_offset(tables_, table::type_ref, row, type_ref_scope),
                               "TypeRef row " + std::to_string(row) +
                                   " column ResolutionScope: the type is nested in itself");
        }
      }
    }
    return {};
  }

  struct Shape {
    bool known = false;
    bool has_this = false;
    std::uint32_t generic = 0, params = 0;
  };
  // The method a MethodDefOrRef names (one tag bit: 0 MethodDef, 1 MemberRef), by the head of
  // its signature.
  Shape shape_of(std::uint32_t coded) const {
    const std::uint32_t row = coded >> 1;
    const std::uint32_t index =
        (coded & 1) == 0 ? cells_.get(table::method_def, row, column::method_signature)
                         : cells_.get(table::member_ref, row, column::member_ref_signature);
    auto found = heaps_.blob_at(index);
    if (!found) return {};
    BoundedReader blob = found.value();
    auto convention = blob.u8();
    if (!convention) return {};
    Shape shape;
    shape.has_this = (convention.value() & signature_bytes::flag_has_this) != 0;
    if ((convention.value() & signature_bytes::flag_generic) != 0) {
      auto generic = blob.compressed();
      if (!generic) return {};
      shape.generic = generic.value();
    }
    auto params = blob.compressed();
    if (!params) return {};
    shape.params = params.value();
    shape.known = true;
    return shape;
  }

  Status check_method_impls() const {
    for (std::uint32_t row = 1; row <= cells_.rows(table::method_impl); ++row) {
      const Shape body = shape_of(cells_.get(table::method_impl, row, method_impl_body));
      const Shape declaration =
          shape_of(cells_.get(table::method_impl, row, method_impl_declaration));
      if (!body.known || !declaration.known) continue;
      if (body.has_this != declaration.has_this || body.generic != declaration.generic ||
          body.params != declaration.params) {
        return bad_reference(
            cell_offset(tables_, table::method_impl, row, method_impl_body),
            "MethodImpl row " + std::to_string(row) + " column MethodBody: the body takes " +
                std::to_string(body.params) + " parameters and " + std::to_string(body.generic) +
                " type parameters, the method it implements " + std::to_string(declaration.params) +
                " and " + std::to_string(declaration.generic) +
                (body.has_this != declaration.has_this ? ", and only one of them has this" : ""));
      }
    }
    return {};
  }

  const Tables& tables_;
  const Heaps& heaps_;
  const MetadataCells cells_;
};

}  // namespace

Status check_type_rules(const Tables& tables, const Heaps& heaps) {
  return TypeRules(tables, heaps).run();
}

}  // namespace tarn::image
