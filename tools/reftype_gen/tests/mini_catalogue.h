#pragma once

#include <string>

#include "catalogue.h"
#include "catalogue_error.h"
#include "registry.h"

namespace tarn::reftype_gen::test {

// A small catalogue that passes every check; tests add families, stubs and expectations to it.
inline const char* const kBase = R"(# a miniature registry
origin builtin
origin library System
origin engine  E
origin module
types builtin
struct System.Boolean
struct System.Double
struct System.Int32
struct System.Int64
struct System.UInt32
struct System.Single
class  System.Object
class  System.String
types engine
struct E.Color
struct E.Color32
struct E.V2
struct E.V3
enum   E.Mode
class  E.Thing
class  E.Outer
struct E.Outer.Inner
types library
delegate System.Action<>
delegate System.Action<,>
class    System.Gen.Dict<,>
struct   System.Gen.Dict<,>.Enum
struct   System.Gen.Pair<,>
class    System.Gen.List<>
class    System.Ops
types module
enum Int32Enum
enum Int64Enum
base-kinds bool, double, int, long, object, float, E.Color, E.V2, E.V3
)";

inline Catalogue catalogue_with(const std::string& extra, const char* base = kBase) {
  Catalogue c;
  read_catalogue_text(c, "base.txt", base);
  read_catalogue_text(c, "test.txt", extra);
  return c;
}

inline Registry build_with(const std::string& extra) {
  return build_registry(catalogue_with(extra));
}

// The generator's complaint about the extra lines, or "" when it accepts them.
inline std::string complaint(const std::string& extra, const char* base = kBase) {
  try {
    build_registry(catalogue_with(extra, base));
  } catch (const CatalogueError& e) {
    return e.what();
  }
  return "";
}

}  // namespace tarn::reftype_gen::test
