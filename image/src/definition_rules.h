#pragma once

#include <cstdint>
#include <vector>

#include "heaps.h"
#include "metadata_queries.h"
#include "result.h"
#include "table_layout.h"

namespace tarn::image {

// What the definitions of an image say about each other agrees, where the run time would
// otherwise assert while it lays out types or compiles code:
// - a method's signature is generic with n parameters exactly when n GenericParam rows,
//   numbered 0..n-1, belong to it;
// - a type extends neither the module's type (<Module>), nor an interface, nor a generic
//   type without its arguments;
// - wherever a signature names a type of this image, it names a value type as a value type
//   and a class or interface as a class, and a generic one only with its arguments;
// - a field's or method's signature names only type parameters that its type (VAR) or its
//   method (MVAR) has.
// `signatures_hold`: the signature walk (signature_rules_walk.h) has already shown the first
// and the last two to hold, so only the second is checked.
Status check_definitions(const Tables& tables, const Heaps& heaps, bool signatures_hold = false);

// The GenericParam rows of each method, for the first rule: how many a MethodDef row owns, and
// whether they are numbered 0..n-1. For images that have passed the row walk.
class MethodParameterCounts {
 public:
  MethodParameterCounts(const Tables& tables, const MetadataCells& cells);

  std::uint32_t owned(std::uint32_t row) const noexcept { return count_.empty() ? 0 : count_[row]; }
  // Whether the `owned` parameters of `row` are numbered 0..owned-1 (distinct numbers are the
  // row walk's): their sum is then owned(owned-1)/2.
  bool numbered_in_order(std::uint32_t row, std::uint32_t owned) const noexcept {
    return owned == 0 || number_sum_[row] == std::uint64_t{owned} * (owned - 1) / 2;
  }

 private:
  std::vector<std::uint32_t> count_;       // per MethodDef; empty when no GenericParam rows
  std::vector<std::uint64_t> number_sum_;  // per MethodDef
};

// What the signature rules above ask about the TypeDefs a signature names, each answered once
// per row: for the definition check, and for the signature walk that stands in for its
// signature part, so that the two answer alike. For images that have passed the row walk.
class TypeDefFacts {
 public:
  TypeDefFacts(const Tables& tables, const MetadataCells& cells, const Heaps& heaps)
      : cells_(cells),
        heaps_(heaps),
        types_(tables.layout.rows(table::type_def)),
        params_(tables.layout.rows(table::generic_param)) {}

  std::uint32_t types() const noexcept { return types_; }
  // The GenericParam rows that belong to TypeDef `row` (0 < row <= types()).
  std::uint32_t arity(std::uint32_t row) {
    if (arity_of_.empty()) count_parameters();
    return arity_of_[row];
  }
  // Whether a VALUETYPE or CLASS `element` naming the TypeDefOrRef `coded` says what the type
  // is, where it is a TypeDef of this image. A type with no base (not an interface) is left
  // alone: only System.Object is one in a sound image.
  bool kind_agrees(std::uint8_t element, std::uint32_t coded) {
    const std::uint32_t row = coded >> 2;
    if ((coded & 3) != 0 || row == 0 || row > types_) return true;
    std::uint8_t kinds = traits_.empty() ? 0 : traits_[row];
    if (kinds == 0) kinds = learn_kinds(row);
    return (kinds & (element == element_class ? named_as_class : named_as_value_type)) != 0;
  }
  // Whether a VALUETYPE or CLASS `element` outside an instantiation may name TypeDef `row`
  // (0 < row <= types()): arity(row) is 0 and kind_agrees, in one look at the row's traits.
  bool plainly_named_as(std::uint8_t element, std::uint32_t row) {
    std::uint8_t kinds = traits_.empty() ? 0 : traits_[row];
    if (kinds == 0) kinds = learn_kinds(row);
    const std::uint8_t named = element == element_class ? named_as_class : named_as_value_type;
    return (kinds & (generic | named)) == named;
  }

 private:
  static constexpr std::uint8_t element_class = 0x12;
  // Bits of a TypeDef's traits_ byte, 0 until known.
  static constexpr std::uint8_t known = 1, named_as_class = 2, named_as_value_type = 4,
                                generic = 8;  // arity() is not 0

  void count_parameters();
  std::uint8_t learn_kinds(std::uint32_t row);

  const MetadataCells& cells_;
  const Heaps& heaps_;
  const std::uint32_t types_;
  const std::uint32_t params_;
  std::vector<std::uint32_t> arity_of_;  // GenericParam rows per TypeDef
  std::vector<std::uint8_t> traits_;     // per TypeDef: the kinds it may be named as
};

}  // namespace tarn::image
