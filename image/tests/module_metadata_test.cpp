// read_module_metadata over modules mcs compiled and over the class library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "tarn/image/metadata.h"

namespace tarn::image {
namespace {

using testing::fixture;
using testing::read_file;

const TypeDefinition* find_type(const ModuleMetadata& module, const std::string& name) {
  for (const TypeDefinition& type : module.types) {
    if (type.full_name == name) return &type;
  }
  return nullptr;
}

const MemberDefinition* find_member(const TypeDefinition& type, const std::string& name) {
  for (const MemberDefinition& member : type.members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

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
  ASSERT_FALSE(module.assembly_refs.empty());
  EXPECT_EQ(module.assembly_refs[0].name, "mscorlib");

  const TypeDefinition* circle = find_type(module, "ImageFixture.Circle");
  ASSERT_NE(circle, nullptr);
  EXPECT_TRUE(circle->has_base);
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
  EXPECT_EQ(add->used_by, std::vector<std::string>{"ImageFixture.Shelf`1::Add"});
  EXPECT_NE(std::find(module.type_refs.begin(), module.type_refs.end(),
                      TypeName{"mscorlib", "System.FormatException"}),
            module.type_refs.end());
}

TEST(ModuleMetadata, ReadsTheLargestModulesOfTheClassLibrary) {
  for (const char* name : {"mscorlib.dll", "System.dll", "System.Xml.dll", "System.Core.dll"}) {
    SCOPED_TRACE(name);
    const auto result = read_module_metadata(read_file(std::string("/usr/lib/mono/4.5/") + name));
    ASSERT_TRUE(std::holds_alternative<ModuleMetadata>(result))
        << std::get<ImageError>(result).message;
    const ModuleMetadata& module = std::get<ModuleMetadata>(result);
    EXPECT_GT(module.types.size(), 100u);
    EXPECT_EQ(module.assembly.name + ".dll", name);
  }
}

TEST(ModuleMetadata, AnImageTheValidatorRefusesIsRefusedTheSameWay) {
  std::vector<std::byte> image = read_file(fixture("ImageShapes.dll"));
  image.resize(image.size() / 2);
  const auto checked = validate_image(image);
  const auto read = read_module_metadata(image);
  ASSERT_TRUE(std::holds_alternative<ImageError>(checked));
  ASSERT_TRUE(std::holds_alternative<ImageError>(read));
  EXPECT_EQ(std::get<ImageError>(read).message, std::get<ImageError>(checked).message);
  EXPECT_EQ(std::get<ImageError>(read).offset, std::get<ImageError>(checked).offset);
}

}  // namespace
}  // namespace tarn::image
