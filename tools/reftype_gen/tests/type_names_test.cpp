// How the generator writes names: display names for the order, C# names for the source.
#include <gtest/gtest.h>

#include "mini_catalogue.h"
#include "type_parser.h"

namespace tarn::reftype_gen::test {
namespace {

struct NameCase {
  const char* written;
  const char* display;
  const char* csharp;
  const char* definition;
};

TEST(TypeNames, DisplayCSharpAndDefinitionNames) {
  std::map<std::string, TypeRef> aliases;
  aliases.emplace("G", TypeParser("System.Gen", aliases).type());
  aliases.emplace("P", TypeParser("System.Gen.Pair", aliases).type());
  const NameCase cases[] = {
      {"int", "System.Int32", "int", "System.Int32"},
      {"object", "System.Object", "object", "System.Object"},
      {"System.Int32", "System.Int32", "int", "System.Int32"},
      {"Int32Enum", "Int32Enum", "global::Int32Enum", "Int32Enum"},
      {"E.Outer.Inner", "E.Outer.Inner", "global::E.Outer.Inner", "E.Outer.Inner"},
      {"System.Action<>", "System.Action<>", "global::System.Action<>", "System.Action<>"},
      {"System.Gen.Dict<,>.Enum", "System.Gen.Dict<,>.Enum", "global::System.Gen.Dict<,>.Enum",
       "System.Gen.Dict<,>.Enum"},
      {"System.Gen.Dict<int, E.Color>.Enum", "System.Gen.Dict<System.Int32,E.Color>.Enum",
       "global::System.Gen.Dict<int, global::E.Color>.Enum", "System.Gen.Dict<,>.Enum"},
      {"System.Action<P<Int32Enum, object>>",
       "System.Action<System.Gen.Pair<Int32Enum,System.Object>>",
       "global::System.Action<global::System.Gen.Pair<global::Int32Enum, object>>",
       "System.Action<>"},
      {"G.List<float[]>", "System.Gen.List<System.Single[]>", "global::System.Gen.List<float[]>",
       "System.Gen.List<>"},
  };
  for (const auto& c : cases) {
    const TypeRef t = TypeParser(c.written, aliases).type();
    EXPECT_EQ(display_name(t), c.display) << c.written;
    EXPECT_EQ(csharp_name(t), c.csharp) << c.written;
    EXPECT_EQ(definition_key(t), c.definition) << c.written;
  }
}

// The second list holds the open definitions; the first their instantiations. Both are in the
// collation's order: a comma before a closing bracket, letters without regard to case.
TEST(TypeNames, ListsAreSortedByTheRootCollation) {
  const Registry r = build_with(R"(
types engine
class E.ab
class E.AC
family System.Action<> full = 9
family System.Action<,> single = 2
+ int, int
+ int, E.Color32
)");
  std::vector<std::string> type1;
  for (const auto& e : r.type1) type1.push_back(e.display);
  std::vector<std::string> type2;
  for (const auto& e : r.type2) type2.push_back(e.display);
  const auto at = [](const std::vector<std::string>& l, const std::string& name) {
    return std::find(l.begin(), l.end(), name) - l.begin();
  };
  ASSERT_EQ(type1.size(), 11u);
  EXPECT_LT(at(type1, "System.Action<System.Int32,System.Int32>"),
            at(type1, "System.Action<System.Int32>"));
  EXPECT_LT(at(type1, "System.Action<System.Int32,E.Color32>"),
            at(type1, "System.Action<System.Int32,System.Int32>"));
  EXPECT_LT(at(type2, "System.Action<,>"), at(type2, "System.Action<>"));
  EXPECT_LT(at(type2, "E.Color"), at(type2, "E.Color32"));
  EXPECT_LT(at(type2, "E.ab"), at(type2, "E.AC"));
  EXPECT_EQ(type2.front(), "E.ab");
  EXPECT_EQ(type2.size(), 25u);  // the module's stand-ins are no entries
}

TEST(TypeNames, FamiliesExpandOverTheBaseKinds) {
  const Registry r = build_with(R"(
family System.Gen.Dict<,> full except double, E.V2 = 50
with .Enum, System.Gen.Pair<,>
+ Int32Enum, E.Color
family System.Action<> diagonal = 9
)");
  // 7 x 7 + 1 argument pairs for each of the three members, and the nine diagonal entries.
  EXPECT_EQ(r.type1.size(), 3u * 50u + 9u);
  std::set<std::string> names;
  for (const auto& e : r.type1) names.insert(e.display);
  EXPECT_EQ(names.count("System.Gen.Dict<Int32Enum,E.Color>.Enum"), 1u);
  EXPECT_EQ(names.count("System.Gen.Pair<System.Int32,E.V3>"), 1u);
  EXPECT_EQ(names.count("System.Gen.Dict<System.Double,System.Int32>"), 0u);
  EXPECT_EQ(names.count("System.Action<E.V2>"), 1u);
}

}  // namespace
}  // namespace tarn::reftype_gen::test
