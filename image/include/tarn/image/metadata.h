#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tarn/image/image.h"

namespace tarn::image {

// A type as metadata names it: the assembly that holds it (for a definition, the module's own
// assembly; for a reference, the assembly it resolves through) and its full name, namespace
// and name joined by '.', a nested type after its enclosing type and '/': "Ns.Outer/Inner".
struct TypeName {
  std::string assembly;
  std::string full_name;

  friend bool operator==(const TypeName&, const TypeName&) = default;
};

// A field's or a method's signature, structurally: `shape` is the signature with every class
// or value type written as '@', and `types` names those types in the order their '@' appear.
// Two signatures are the same when their shapes are equal and their types name the same types
// pair by pair, which a caller decides (it may resolve assembly names its own way).
// Shapes: a field "int32", "class @[]"; a method "instance void(string, !0, !!1)", with
// "generic<2>" before it when it has its own type parameters.
struct Signature {
  std::string shape;
  std::vector<TypeName> types;

  // The shape with each '@' replaced by "[assembly]full_name", for messages.
  std::string to_string() const;
};

enum class MemberKind { method, field };

struct MemberDefinition {
  MemberKind kind;
  std::string name;
  Signature signature;
};

struct TypeDefinition {
  std::string full_name;
  bool has_base = false;  // false for interfaces, System.Object and <Module>
  TypeName base;          // the type it extends, when it has one
  std::vector<MemberDefinition> members;
  // Its generic parameters (the GenericParam rows it owns): an instantiation must give it this
  // many arguments. A nested type of a generic type has its enclosing type's too.
  std::uint32_t generic_parameters = 0;
};

// A generic type of another assembly as this module instantiates it in a signature (of a
// field, a method, a member reference, a TypeSpec, locals, a method instantiation or a
// property; nested instantiations too). `used_by` names the first few places that make it:
// methods whose signature or code has it ("Ns.Type::Method"), "field Ns.Type::name",
// "property Ns.Type::Name", "type Ns.Type" (a base type), in the order found.
struct TypeInstantiation {
  TypeName type;
  std::uint32_t arguments = 0;  // how many type arguments it is given
  std::vector<std::string> used_by;
};

// A reference to a field or a method of a type in another assembly (a MemberRef row whose
// parent is a type reference, or a generic instantiation of one). `used_by` names the
// methods of this module whose code takes the reference ("Ns.Type::Method"), in row order.
struct MemberReference {
  TypeName parent;
  MemberKind kind;
  std::string name;
  Signature signature;
  std::vector<std::string> used_by;
};

// What a module says of itself and of the modules it needs.
struct ModuleMetadata {
  AssemblyIdentity assembly;
  std::vector<AssemblyIdentity> assembly_refs;  // in row order
  std::vector<TypeDefinition> types;            // in row order; "<Module>" included
  std::vector<std::string> exported_types;      // full names this assembly forwards or exports
  // The types it forwards to another assembly (a facade's), nested ones included: each type's
  // full name, with the name of the assembly it is forwarded to.
  std::vector<TypeName> forwarded_types;
  std::vector<TypeName> type_refs;           // every type reference into another assembly
  std::vector<MemberReference> member_refs;  // in row order
  // Each generic type of another assembly with each argument count it is given, once.
  std::vector<TypeInstantiation> instantiations;
};

// Validates the image (validate_image) and, only when it passes, reads its metadata. The
// reading relies on the checks that passed and is still bounded: it returns an ImageError
// rather than reading past a block, and nested names are bounded in depth.
std::variant<ModuleMetadata, ImageError> read_module_metadata(
    std::span<const std::byte> image) noexcept;

}  // namespace tarn::image
