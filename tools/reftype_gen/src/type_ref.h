#pragma once

#include <string>
#include <vector>

namespace tarn::reftype_gen {

struct TypeRef;

// One dotted part of a type's name. Namespace parts and type parts look alike: what matters
// for names and for C# is only which part declares the generic parameters.
struct Segment {
  std::string name;
  std::vector<TypeRef> args;  // closed arguments declared by this part
  int open_arity = 0;         // > 0: an open definition of this many parameters ("<,>")
};

// A type as the catalogue writes it: a named type (possibly generic, possibly nested), a
// generic parameter of an operation, or an array of a type.
struct TypeRef {
  enum class Form { named, parameter, array };
  Form form = Form::named;
  std::vector<Segment> segments;  // named
  std::string parameter;          // parameter
  std::vector<TypeRef> element;   // array: exactly one element type

  static TypeRef named(std::vector<Segment> parts);
  static TypeRef param(std::string name);
  static TypeRef array_of(TypeRef element);

  bool is_open() const;            // some part is an open definition
  bool is_closed_generic() const;  // some part carries arguments
  // Every argument of every part, in order (outer parts first).
  std::vector<const TypeRef*> arguments() const;
};

bool operator==(const TypeRef& a, const TypeRef& b);

// The qualified display name: parts joined by ".", arguments after the part that declares
// them as their own display names in "<...>" separated by ",", open definitions as "<,>".
std::string display_name(const TypeRef& type);

// The name of the generic definition behind a type: arguments replaced by an open list of
// the same length ("System.Collections.Generic.Dictionary<,>.Enumerator"). For a type that is
// not generic, its display name.
std::string definition_key(const TypeRef& type);

// The same type with every generic parameter replaced by the matching argument.
TypeRef substitute(const TypeRef& type, const std::vector<std::string>& params,
                   const std::vector<TypeRef>& args);

// True when the type or any argument inside it, at any depth, is the named type.
bool mentions(const TypeRef& type, const std::string& display);

}  // namespace tarn::reftype_gen
