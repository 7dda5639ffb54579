#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "type_ref.h"

namespace tarn::reftype_gen {

// Where a catalogue line is, for messages: "families.txt:12".
struct Location {
  std::string file;
  std::size_t line = 0;
  std::string text() const { return file + ":" + std::to_string(line); }
};

enum class Kind { class_, interface_, delegate_, struct_, enum_ };

// A plain type or open definition that the second list names (or, for the origin "module",
// a type of the registry's own module that only appears as an argument).
struct TypeDecl {
  Kind kind;
  TypeRef type;
  std::string origin;
  Location where;
  bool is_value() const { return kind == Kind::struct_ || kind == Kind::enum_; }
};

// A family of the first list: every argument list of its structure, plus extra lists, each
// applied to the definition and to each companion.
struct Family {
  enum class Structure { full, diagonal, single };
  TypeRef definition;
  std::vector<TypeRef> companions;
  Structure structure = Structure::single;
  std::vector<TypeRef> excluded;  // base kinds left out of a full structure
  std::vector<std::vector<TypeRef>> extras;
  std::vector<Location> extra_where;
  std::size_t expected = 0;  // entries per member (definition or companion)
  Location where;
};

struct Parameter {
  enum class Mode { plain, this_, ref_, out_, params_ };
  Mode mode = Mode::plain;
  TypeRef type;
};

// A generic operation that stubs instantiate. Type parameters are the declaring type's
// (outer first) followed by the operation's own.
struct Operation {
  bool instance = false;
  TypeRef declaring;
  std::string name;
  std::vector<std::string> type_params;
  std::size_t method_param_count = 0;  // the last ones of type_params
  std::vector<Parameter> params;
  std::optional<TypeRef> result;  // none: no result
  // Base class or interface constraints per type parameter (others are not needed here).
  std::map<std::string, std::vector<TypeRef>> type_constraints;
  Location where;
};

struct Stub {
  std::size_t operation = 0;
  std::vector<TypeRef> args;
  bool marked_fault = false;
  Location where;
};

struct Group {
  unsigned first = 0, last = 0;
  std::size_t faults = 0;
  std::string title;
  std::size_t first_stub = 0, stub_count = 0;  // positions in Catalogue::stubs
  Location where;
};

// A stated fact that the generator must find true before it writes anything.
struct Expectation {
  enum class What { count, faults, kind, origin, mentions, first, last, has, stub_origin };
  std::string list;  // "type1", "type2", "stubs"
  What what = What::count;
  std::string word;                  // kind or origin name
  std::vector<std::string> origins;  // stub_origin
  std::optional<TypeRef> type;       // mentions, first, last, has
  std::size_t number = 0;
  unsigned first = 0, last = 0;  // stub_origin
  Location where;
};

struct Catalogue {
  std::map<std::string, TypeRef> aliases;
  std::map<std::string, std::vector<std::string>> origins;  // origin name -> namespace roots
  std::vector<std::string> origin_order;
  std::vector<TypeRef> base_kinds;
  Location base_kinds_where;
  std::vector<TypeDecl> types;
  std::vector<Family> families;
  std::vector<Operation> operations;
  std::vector<Stub> stubs;
  std::vector<Group> groups;
  std::vector<Expectation> expectations;
};

// Reads catalogue files in the order given. A line that does not parse raises CatalogueError
// naming the file, the line and the reason; a file that cannot be read likewise.
Catalogue read_catalogue(const std::vector<std::filesystem::path>& files);
// The same for text already in memory (file names are used only in messages).
void read_catalogue_text(Catalogue& into, const std::string& file, const std::string& text);

}  // namespace tarn::reftype_gen
