/*
 * Walks one signature blob by recursive descent and collects the generic instantiations whose type
 * is a TypeRef row. `signature` reads the kind byte and hands the rest to `type`, `types` or
 * `method`, which call one another for nested types. They share one reader, so even parts of no
 * interest must be read in full, or the next read would start at the wrong byte. The first failure
 * ends the walk, and entries appended before it stay in `out`.
 */
#include "foreign_instantiations.h"

#include "image_error.h"
#include "signature_bytes.h"

namespace tarn::image {

namespace {

using namespace signature_bytes;

constexpr std::uint32_t type_ref_tag = 1;  // TypeDefOrRef: 0 TypeDef, 1 TypeRef, 2 TypeSpec

class InstantiationWalk {
 public:
  InstantiationWalk(BoundedReader& blob, std::vector<TypeRefInstantiation>& out)
      : blob_(blob), out_(out) {}

  Status signature() {
    TARN_TRY_ASSIGN(const auto first, blob_.u8());
    switch (first & kind_mask) {
      case kind_field:
        return type(0);
      case kind_local:
      case kind_instantiation: {
        TARN_TRY_ASSIGN(const auto count, blob_.compressed());
        return types(count, 0);
      }
      case kind_property: {
        TARN_TRY_ASSIGN(const auto count, blob_.compressed());
        return types(std::uint64_t{count} + 1, 0);  // its type, then each parameter
      }
      default:
        // The kind byte is already consumed, so it is passed on: `method` still needs its generic
        // flag.
        return method(first, 0);
    }
  }

  Status type(unsigned depth) {
    // Bounds the recursion, so a long run of nested prefixes such as SZARRAY cannot exhaust the
    // call stack.
    if (depth > max_depth) return bad("types nest more than 64 deep");
    TARN_TRY_ASSIGN(const auto element, blob_.u8());
    if (is_simple_element(element) || element == element::void_type) return {};
    switch (element) {
      case element::ptr:
      case element::byref:
      case element::pinned:
      case element::szarray:
        return type(depth + 1);
      case element::valuetype:
      case element::class_type:
        return skip_compressed();
      case element::var:
      case element::mvar:
        return skip_compressed();
      case element::cmod_reqd:
      case element::cmod_opt:
        TARN_TRY(skip_compressed());
        return type(depth + 1);
      case element::array: {
        TARN_TRY(type(depth + 1));
        TARN_TRY(skip_compressed());            // the rank
        for (int list = 0; list < 2; ++list) {  // sizes, then lower bounds
          TARN_TRY_ASSIGN(const auto count, blob_.compressed());
          for (std::uint32_t i = 0; i < count; ++i) TARN_TRY(skip_compressed());
        }
        return {};
      }
      case element::genericinst: {
        TARN_TRY_ASSIGN(const auto kind, blob_.u8());
        if (kind != element::class_type && kind != element::valuetype) {
          return bad("an instantiation's type starts with " + hex(kind));
        }
        TARN_TRY_ASSIGN(const auto coded, blob_.compressed());
        TARN_TRY_ASSIGN(const auto count, blob_.compressed());
        // The low two bits are the tag and the rest is the row: coded 13 is tag 1, row 3.
        // Recording before the arguments are walked puts an outer instantiation ahead of those
        // inside it.
        if ((coded & 3) == type_ref_tag) out_.push_back({coded >> 2, count});
        return types(count, depth + 1);
      }
      case element::fnptr: {
        TARN_TRY_ASSIGN(const auto convention, blob_.u8());
        return method(convention, depth + 1);
      }
      default:
        return bad("element type " + hex(element) + " is not one of a type");
    }
  }

 private:
  ImageError bad(const std::string& what) const {
    return bad_reference(blob_.offset(), "signature at offset " + hex(blob_.base()) + ": " + what);
  }

  Status skip_compressed() {
    TARN_TRY(blob_.compressed());
    return {};
  }

  // Every type reads at least one byte, so a declared count larger than the bytes left ends in
  // the truncation error, never in a long loop.
  Status types(std::uint64_t count, unsigned depth) {
    for (std::uint64_t i = 0; i < count; ++i) TARN_TRY(type(depth));
    return {};
  }

  Status method(std::uint8_t convention, unsigned depth) {
    // A generic signature has its type parameter count here, ahead of the parameter count.
    if ((convention & flag_generic) != 0) TARN_TRY(skip_compressed());
    TARN_TRY_ASSIGN(const auto count, blob_.compressed());
    TARN_TRY(type(depth + 1));  // the return type
    for (std::uint32_t i = 0; i < count; ++i) {
      // The sentinel marks where the variable arguments begin. It is not a parameter, so it is
      // stepped over without using up one of `count`.
      if (blob_.has(1) && blob_.peek_u8() == element::sentinel) TARN_TRY(blob_.skip(1));
      TARN_TRY(type(depth + 1));
    }
    return {};
  }

  BoundedReader& blob_;
  std::vector<TypeRefInstantiation>& out_;
};

}  // namespace

Status find_type_ref_instantiations(BoundedReader blob, BlobShape shape,
                                    std::vector<TypeRefInstantiation>& out) {
  InstantiationWalk walk(blob, out);
  return shape == BlobShape::type ? walk.type(0) : walk.signature();
}

}  // namespace tarn::image
