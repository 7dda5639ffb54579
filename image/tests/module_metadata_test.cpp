// read_module_metadata over modules mcs compiled and over the class library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foreign_instantiations.h"
#include "image_test_support.h"
#include "tarn/image/metadata.h"

namespace tarn::image {
namespace {

using testing::fixture;
using testing::read_file;

// Matches the whole full name, with namespace, arity suffix and any enclosing type, as in
// "System.Collections.Generic.List`1/Enumerator". The result points into `module.types`, so the
// module must outlive it and must not be a temporary. Null means no such type, which callers check
// with ASSERT_NE before using it.
const TypeDefinition* find_type(const ModuleMetadata& module, const std::string& name) {
  for (const TypeDefinition& type : module.types) {
    if (type.full_name == name) return &type;
  }
  return nullptr;
}

// Returns the first member of that name, whatever its kind, so for an overloaded method only the
// first overload is seen. The pointer is into `type.members` and lives as long as they do.
const MemberDefinition* find_member(const TypeDefinition& type, const std::string& name) {
  for (const MemberDefinition& member : type.members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

// Reads a compiled fixture for tests that need it to be valid. The function returns a value, so it
// cannot use the ASSERT macros; it records a failure and hands back an empty module, and the
// caller then goes on with empty lists.
ModuleMetadata read_fixture(const std::string& name) {
  const auto result = read_module_metadata(read_file(fixture(name)));
  if (const auto* error = std::get_if<ImageError>(&result)) {
    ADD_FAILURE() << name << ": " << error->message;
    return {};
  }
  return std::get<ModuleMetadata>(result);
}

TEST(ModuleMetadata, NamesTheAssemblyItsReferencesAndItsTypesWithTheirMembers) {
  const ModuleMetadata module = read_fixture("ImageShapes.dll");
  EXPECT_EQ(module.assembly.name, "ImageShapes");
  EXPECT_EQ(module.assembly.major, 1);
  EXPECT_EQ(module.assembly.revision, 4);
  // Fatal, because the next line indexes the first element.
  ASSERT_FALSE(module.assembly_refs.empty());
  EXPECT_EQ(module.assembly_refs[0].name, "mscorlib");

  const TypeDefinition* circle = find_type(module, "ImageFixture.Circle");
  ASSERT_NE(circle, nullptr);
  EXPECT_TRUE(circle->has_base);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(circle->base, (TypeName{"mscorlib", "System.Object"}));
  const struct {
    const char* member;
    MemberKind kind;
    std::string signature;
  } circle_members[] = {
      {"Centre", MemberKind::field, "valuetype [ImageShapes]ImageFixture.Point"},
      {"Moved", MemberKind::field, "class [mscorlib]System.EventHandler"},
      {"Area", MemberKind::method, "instance float64()"},
      {"Move", MemberKind::method, "instance void(int32, int32)"},
      {"set_Radius", MemberKind::method, "instance void(float64)"},
  };
  for (const auto& c : circle_members) {
    SCOPED_TRACE(c.member);
    const MemberDefinition* member = find_member(*circle, c.member);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->kind, c.kind);
    EXPECT_EQ(member->signature.to_string(), c.signature);
  }
  const TypeDefinition* shelf = find_type(module, "ImageFixture.Shelf`1");
  ASSERT_NE(shelf, nullptr);
  const MemberDefinition* items = find_member(*shelf, "items");
  ASSERT_NE(items, nullptr);
  // The shape holds an @ where a named type stands, and `types` holds the names themselves. "class
  // @<!0>" with List`1 therefore reads as List`1 over the first type parameter of the enclosing
  // type.
  EXPECT_EQ(items->signature.shape, "class @<!0>");
  EXPECT_EQ(items->signature.types,
            (std::vector<TypeName>{{"mscorlib", "System.Collections.Generic.List`1"}}));
}

TEST(ModuleMetadata, MemberReferencesNameTheirTypeSignatureAndTheMethodsUsingThem) {
  const ModuleMetadata module = read_fixture("ImageShapes.dll");
  // List<T>.Add called from Shelf<T>.Add, through a generic instantiation of the reference.
  const auto add = std::find_if(
      module.member_refs.begin(), module.member_refs.end(), [](const MemberReference& ref) {
        return ref.name == "Add" && ref.parent.full_name == "System.Collections.Generic.List`1";
      });
  ASSERT_NE(add, module.member_refs.end());
  EXPECT_EQ(add->parent.assembly, "mscorlib");
  EXPECT_EQ(add->kind, MemberKind::method);
  EXPECT_EQ(add->signature.to_string(), "instance void(!0)");
  // Compares the whole list, so a second user or a repeated entry fails the test too.
  EXPECT_EQ(add->used_by, std::vector<std::string>{"ImageFixture.Shelf`1::Add"});
  EXPECT_NE(std::find(module.type_refs.begin(), module.type_refs.end(),
                      TypeName{"mscorlib", "System.FormatException"}),
            module.type_refs.end());
}

// An instantiation is identified by its type, including the assembly, together with its argument
// count. The same name from another assembly, or with another count, is not a match. The result
// points into `module.instantiations` and is null when nothing matches.
const TypeInstantiation* find_instantiation(const ModuleMetadata& module, const TypeName& type,
                                            std::uint32_t arguments) {
  for (const TypeInstantiation& use : module.instantiations) {
    if (use.type == type && use.arguments == arguments) return &use;
  }
  return nullptr;
}

// Looks for one place as a complete string. Fields are written "field Type::name" and methods
// "Type::name", so the prefix has to be given for a field. Other places in the list do not matter,
// unlike in a comparison of the whole vector.
bool names(const std::vector<std::string>& used_by, const std::string& place) {
  return std::find(used_by.begin(), used_by.end(), place) != used_by.end();
}

TEST(ModuleMetadata, TypesCountTheirGenericParameters) {
  const ModuleMetadata module = read_fixture("GenericArity.dll");
  const auto library = read_module_metadata(read_file("/usr/lib/mono/4.5/mscorlib.dll"));
  ASSERT_TRUE(std::holds_alternative<ModuleMetadata>(library));
  const ModuleMetadata& mscorlib = std::get<ModuleMetadata>(library);
  // The rows refer to the modules rather than copying them, so both must stay alive for the whole
  // loop. The library supplies a nested type, which declares no parameter in its own name and
  // still counts one.
  const struct {
    const ModuleMetadata& module;
    const char* type;
    std::uint32_t parameters;
  } cases[] = {
      {module, "Box`1", 1},
      {module, "Pair`2", 2},
      {module, "Uses", 0},
      {mscorlib, "System.Collections.Generic.Dictionary`2", 2},
      {mscorlib, "System.Collections.Generic.List`1/Enumerator", 1},  // its enclosing type's
      {mscorlib, "System.Object", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const TypeDefinition* type = find_type(c.module, c.type);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->generic_parameters, c.parameters);
  }
}

// A facade forwards its types to the assemblies that define them, nested types along with
// their enclosing ones; an assembly that defines its types forwards none.
TEST(ModuleMetadata, AFacadeNamesWhereEachTypeItForwardsIs) {
  const auto facade = read_module_metadata(read_file("/usr/lib/mono/4.5/Facades/netstandard.dll"));
  ASSERT_TRUE(std::holds_alternative<ModuleMetadata>(facade));
  const std::vector<TypeName>& forwarded = std::get<ModuleMetadata>(facade).forwarded_types;
  // The four expected types cover three target assemblies and one nested type. They are looked up
  // one by one, so the facade may forward any number of others in any order.
  for (const TypeName& expected : {
           TypeName{"mscorlib", "System.Collections.Generic.List`1"},
           TypeName{"mscorlib", "System.Collections.Generic.List`1/Enumerator"},
           TypeName{"System.Core", "System.Collections.Generic.HashSet`1"},
           TypeName{"System", "System.Collections.Generic.LinkedList`1"},
       }) {
    SCOPED_TRACE(expected.full_name);
    EXPECT_NE(std::find(forwarded.begin(), forwarded.end(), expected), forwarded.end());
  }
  // The opposite case: a module that defines its own types must give an empty list, not an error.
  EXPECT_TRUE(read_fixture("GenericArity.dll").forwarded_types.empty());
}

TEST(ModuleMetadata, InstantiationsOfOtherAssembliesTypesNameTheTypeTheCountAndThePlaces) {
  const ModuleMetadata shapes = read_fixture("ImageShapes.dll");
  const TypeInstantiation* list =
      find_instantiation(shapes, {"mscorlib", "System.Collections.Generic.List`1"}, 1);
  ASSERT_NE(list, nullptr);
  // A field's type, and the TypeSpec of the list whose Add and constructor methods call.
  EXPECT_TRUE(names(list->used_by, "field ImageFixture.Shelf`1::items"));
  EXPECT_TRUE(names(list->used_by, "ImageFixture.Shelf`1::Add"));
  EXPECT_TRUE(names(list->used_by, "ImageFixture.Shelf`1::.ctor"));
  // foreach keeps the enumerator, a nested type instantiated, in a local.
  const TypeInstantiation* enumerator =
      find_instantiation(shapes, {"mscorlib", "System.Collections.Generic.List`1/Enumerator"}, 1);
  ASSERT_NE(enumerator, nullptr);
  EXPECT_TRUE(names(enumerator->used_by, "ImageFixture.Shelf`1::TotalArea"));
  // Each type and count once.
  for (const TypeInstantiation& use : shapes.instantiations) {
    // The count includes the entry itself, so 1 means there is no duplicate. List`1 and
    // List`1/Enumerator are different types and each may appear with one argument.
    EXPECT_EQ(std::count_if(shapes.instantiations.begin(), shapes.instantiations.end(),
                            [&](const TypeInstantiation& other) {
                              return other.type == use.type && other.arguments == use.arguments;
                            }),
              1)
        << use.type.full_name;
  }

  // The module's own generic types are the image check's to count, and are not listed.
  const ModuleMetadata arity = read_fixture("GenericArity.dll");
  const TypeInstantiation* ulongs =
      find_instantiation(arity, {"mscorlib", "System.Collections.Generic.List`1"}, 1);
  // Shows that the module does have instantiations, so the loop below does not pass merely because
  // the list is empty.
  ASSERT_NE(ulongs, nullptr);
  EXPECT_TRUE(names(ulongs->used_by, "field Uses::list"));
  for (const TypeInstantiation& use : arity.instantiations) {
    EXPECT_NE(use.type.assembly, "GenericArity") << use.type.full_name;
  }
}

TEST(ModuleMetadata, AnInstantiationNamesItsFirstEightPlaces) {
  // Twelve fields share the blob: the first eight, in row order, are named.
  const ModuleMetadata crowd = read_fixture("Crowd.dll");
  const TypeInstantiation* list =
      find_instantiation(crowd, {"mscorlib", "System.Collections.Generic.List`1"}, 1);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> first_eight;
  // A single digit after "f0" suffices as i stops at 7, giving f00 to f07. Comparing whole vectors
  // then checks the limit of eight and the order at once.
  for (int i = 0; i < 8; ++i) first_eight.push_back("field Crowd::f0" + std::to_string(i));
  EXPECT_EQ(list->used_by, first_eight);
}

// Blobs the walk reads: what it finds, or that it stops with an error, never past the blob
// nor deeper than 64 types.
TEST(ModuleMetadata, TheInstantiationWalkFindsNestedOnesAndStopsOnHostileBlobs) {
  // Element type bytes as ECMA-335 signatures encode them. An instantiation is written as
  // genericinst, class or value type, the type's token, the argument count and then the arguments.
  constexpr int genericinst = 0x15, class_type = 0x12, int32 = 0x08, szarray = 0x1D;
  // A coded token is the row number shifted left by two, with the table in the low bits: 1 for
  // TypeRef, 0 for TypeDef. The values are 5, 9 and 4, each small enough for a single compressed
  // byte.
  constexpr int ref1 = 1 << 2 | 1, ref2 = 2 << 2 | 1, def1 = 1 << 2;  // TypeRef 1, 2; TypeDef 1
  // Each row gives a blob, the kind of walk to start, the instantiations expected in the order
  // met, and whether the walk ends in an error. In the first row the array holds TypeRef 1 with
  // one argument, and that argument is TypeRef 2 with two, so the outer {1, 1} comes before the
  // inner {2, 2}. In the huge count, DF FF FF FF is the four-byte compressed form: dropping the
  // top three bits leaves 0x1FFFFFFF.
  const struct {
    const char* what;
    BlobShape shape;
    std::vector<int> blob;
    std::vector<TypeRefInstantiation> found;
    bool fails;
  } cases[] = {
      {"an instantiation inside another's arguments, in an array",
       BlobShape::type,
       {szarray, genericinst, class_type, ref1, 1, genericinst, class_type, ref2, 2, int32, int32},
       {{1, 1}, {2, 2}},
       false},
      {"a method's return type and a by-reference parameter, after a sentinel",
       BlobShape::signature,
       {0x05, 1, genericinst, class_type, ref1, 1, int32, 0x41, 0x10, genericinst, class_type, ref2,
        1, int32},
       {{1, 1}, {2, 1}},
       false},
      {"locals, one pinned",
       BlobShape::signature,
       {0x07, 2, 0x45, genericinst, class_type, ref1, 1, int32, int32},
       {{1, 1}},
       false},
      {"a function pointer's parameter",
       BlobShape::type,
       {0x1B, 0x00, 1, 0x01, genericinst, class_type, ref2, 3, int32, int32, int32},
       {{2, 3}},
       false},
      {"a type of this module: not a reference",
       BlobShape::type,
       {genericinst, class_type, def1, 1, int32},
       {},
       false},
      {"a count of 2^29 - 1 arguments with nothing behind it",
       BlobShape::type,
       {genericinst, class_type, ref1, 0xDF, 0xFF, 0xFF, 0xFF},
       {{1, 0x1FFFFFFF}},
       true},
      {"arrays nested 100 deep", BlobShape::type, std::vector<int>(100, szarray), {}, true},
      {"a byte that is no element type", BlobShape::type, {0x51}, {}, true},
      {"an instantiation of something that is no type",
       BlobShape::type,
       {genericinst, int32, ref1, 1, int32},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> bytes;
    for (const int b : c.blob) bytes.push_back(static_cast<std::byte>(b));
    std::vector<TypeRefInstantiation> found;
    const Status status =
        find_type_ref_instantiations(BoundedReader(bytes, 0x40, "blob"), c.shape, found);
    // A Status is true on success, so its negation is what `fails` describes.
    EXPECT_EQ(!status, c.fails);
    // Checked after a failure as well. An instantiation is recorded once its count is read, before
    // its arguments, so the blob that ends right after the huge count still yields {1,
    // 0x1FFFFFFF}.
    EXPECT_EQ(found, c.found);
  }
}

TEST(ModuleMetadata, ReadsTheLargestModulesOfTheClassLibrary) {
  for (const char* name : {"mscorlib.dll", "System.dll", "System.Xml.dll", "System.Core.dll"}) {
    SCOPED_TRACE(name);
    const auto result = read_module_metadata(read_file(std::string("/usr/lib/mono/4.5/") + name));
    // The message after << is evaluated only when the assertion fails. That matters here, because
    // std::get<ImageError> would throw on a result that holds a module.
    ASSERT_TRUE(std::holds_alternative<ModuleMetadata>(result))
        << std::get<ImageError>(result).message;
    const ModuleMetadata& module = std::get<ModuleMetadata>(result);
    // A low bound that does not depend on the library's exact version, yet catches a reader that
    // stops early without reporting an error.
    EXPECT_GT(module.types.size(), 100u);
    // Ties the result to the file that was asked for: the assembly name carries no extension, so
    // "System.Xml" plus ".dll" must equal the file name.
    EXPECT_EQ(module.assembly.name + ".dll", name);
  }
}

// Runs the validator and the reader over the same truncated bytes and compares message and offset.
// A reader that reported a failure of its own, or met the damage at another place, would differ in
// one of them.
TEST(ModuleMetadata, AnImageTheValidatorRefusesIsRefusedTheSameWay) {
  std::vector<std::byte> image = read_file(fixture("ImageShapes.dll"));
  // Keeps the start of the file and drops the second half, so data that the remaining headers
  // point to is gone.
  image.resize(image.size() / 2);
  const auto checked = validate_image(image);
  const auto read = read_module_metadata(image);
  // Both results must be known to hold an error before std::get below, which would otherwise
  // throw.
  ASSERT_TRUE(std::holds_alternative<ImageError>(checked));
  ASSERT_TRUE(std::holds_alternative<ImageError>(read));
  EXPECT_EQ(std::get<ImageError>(read).message, std::get<ImageError>(checked).message);
  EXPECT_EQ(std::get<ImageError>(read).offset, std::get<ImageError>(checked).offset);
}

}  // namespace
}  // namespace tarn::image
