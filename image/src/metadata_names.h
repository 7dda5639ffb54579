#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "heaps.h"
#include "table_layout.h"
#include "tarn/image/metadata.h"

namespace tarn::image {

// Names the types of one validated module: its definitions, its references and the types a
// signature's TypeDefOrRefOrSpec index points at. Nested names are followed a bounded number of
// steps, so a loop of nesting rows ends in an error, not a hang.
class MetadataNames {
 public:
  static Result<MetadataNames> read(const Tables& tables, const Heaps& heaps, std::string assembly);

  const std::string& assembly() const noexcept { return assembly_; }
  // Full names of the TypeDef rows, 1-based as in tokens (index 0 is unused).
  const std::vector<std::string>& definitions() const noexcept { return definitions_; }
  // Names of the TypeRef rows, 1-based.
  const std::vector<TypeName>& references() const noexcept { return references_; }

  // The type a TypeDef or TypeRef row names; false for any other table.
  bool name_of(std::uint8_t table, std::uint32_t row, TypeName& out) const;

 private:
  MetadataNames() = default;

  std::string assembly_;
  std::vector<std::string> definitions_;
  std::vector<TypeName> references_;
};

// Renders a field or method signature blob as a Signature (see metadata.h). `call_site`: a
// MemberRef's blob, whose vararg part after the sentinel is dropped, so that it compares
// with the definition's signature.
Result<Signature> read_signature(BoundedReader blob, const Tables& tables, const Heaps& heaps,
                                 const MetadataNames& names, bool call_site);

}  // namespace tarn::image
