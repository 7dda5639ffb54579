#pragma once

#include <string>
#include <vector>

#include "catalogue.h"

namespace tarn::reftype_gen {

struct Entry {
  TypeRef type;
  std::string display;
  std::string csharp;
  std::string origin;  // of the type, or of its generic definition
};

struct StubCode {
  std::string name;       // "Ma0046"
  std::string statement;  // the stub's body, one line of C#
  bool faults = false;    // raises a null-reference fault before its operation runs
};

// The registry's content, in the order that the module lists it.
struct Registry {
  std::vector<Entry> type1;  // closed generic instantiations, sorted
  std::vector<Entry> type2;  // plain types, open definitions and built-in types, sorted
  std::vector<StubCode> stubs;
};

// Expands the families, writes every name, sorts both lists and checks every count, every
// uniqueness and structural rule and every stated expectation. Raises CatalogueError listing
// each failed check; it returns only a registry that passes them all.
Registry build_registry(const Catalogue& catalogue);

// The C# spelling of a type: library types by their keywords, everything else qualified from
// the global namespace.
std::string csharp_name(const TypeRef& type);

}  // namespace tarn::reftype_gen
