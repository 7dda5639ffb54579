#pragma once

#include <cstdint>
#include <vector>

#include "bounded_reader.h"

namespace tarn::image {

// A generic instantiation (GENERICINST) whose generic type is a TypeRef row: the row and the
// number of type arguments the signature gives it.
struct TypeRefInstantiation {
  std::uint32_t type_ref = 0;
  std::uint32_t arguments = 0;

  friend bool operator==(const TypeRefInstantiation&, const TypeRefInstantiation&) = default;
};

// What a blob holds: a type alone (a TypeSpec row's), or a signature that starts with its kind
// byte (a field's, a method's, a property's, locals, a method instantiation).
enum class BlobShape { type, signature };

// Appends to `out` each instantiation of a TypeRef that the blob makes, at any depth: inside
// arrays, pointers, by-reference types, function pointers and the arguments of other
// instantiations, in the order they appear (repeats included). The walk reads each byte at most
// once and nests at most 64 deep; a blob that does not decode gives an ImageError naming its
// offset.
Status find_type_ref_instantiations(BoundedReader blob, BlobShape shape,
                                    std::vector<TypeRefInstantiation>& out);

}  // namespace tarn::image
