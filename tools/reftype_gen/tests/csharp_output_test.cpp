// The C# that the generator writes: each stub's one statement, and the class in member order.
#include <gtest/gtest.h>

#include "csharp_writer.h"
#include "mini_catalogue.h"

namespace tarn::reftype_gen::test {
namespace {

struct StubCase {
  const char* op;
  const char* stub;
  const char* statement;
};

TEST(CSharpOutput, StubsFollowThePattern) {
  const StubCase cases[] = {
      // Arguments from GetObj converted to each parameter's type; the result to SetObj.
      {"op static System.Ops.Find<T>(T[], int, T) : int", "fault E.V2",
       "SetObj(global::System.Ops.Find<global::E.V2>((global::E.V2[])GetObj(), (int)GetObj(), "
       "(global::E.V2)GetObj()));"},
      // The root object type needs no conversion; no result, no SetObj.
      {"op static System.Ops.Keep<T>(this T, string) : void", "ok object",
       "global::System.Ops.Keep<object>(GetObj(), (string)GetObj());"},
      // An operation without parameters.
      {"op static System.Ops.Make<T>() : T[]", "ok int", "SetObj(global::System.Ops.Make<int>());"},
      // On an instance of a generic type: the instance converted, then the call.
      {"op instance System.Gen.List<T>.Map<U>(System.Action<T>) : System.Gen.List<U>",
       "fault int, object",
       "SetObj(((global::System.Gen.List<int>)GetObj()).Map<object>((global::System.Action<int>)"
       "GetObj()));"},
      // An instance operation with no generic parameters of its own.
      {"op instance System.Gen.List<T>.Clear() : void", "fault object",
       "((global::System.Gen.List<object>)GetObj()).Clear();"},
      // ref and out parameters go through locals; an out local is not converted.
      {"op static System.Ops.Swap<T>(ref T, out T, params object[]) : bool", "fault int",
       "int a0 = (int)GetObj(); int a1; SetObj(global::System.Ops.Swap<int>(ref a0, out a1, "
       "(object[])GetObj()));"},
      {"op static System.Ops.Take<T>(out T) : void", "ok int",
       "int a0; global::System.Ops.Take<int>(out a0);"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("group 0000 faults ") + (c.stub[0] == 'f' ? "1" : "0") +
                             ": one\n" + c.op + "\n" + c.stub + "\n";
    const Registry r = build_with(text);
    ASSERT_EQ(r.stubs.size(), 1u) << c.op;
    EXPECT_EQ(r.stubs[0].name, "Ma0000");
    EXPECT_EQ(r.stubs[0].statement, c.statement) << c.op;
  }
}

TEST(CSharpOutput, ClassMembersInOrderAndTheSameEveryTime) {
  const std::string extra =
      "family System.Action<> single = 2\n+ int\n+ E.Color\n"
      "group 0000-0001 faults 0: two\nop static System.Ops.Make<T>() : T\nok object\nok int\n";
  const std::string first = write_hlr_gen_type(build_with(extra));
  EXPECT_EQ(write_hlr_gen_type(build_with(extra)), first);

  std::size_t at = 0;
  for (const char* part : {
           "internal static class HlrGenType",
           "public static global::System.Collections.Generic.List<global::System.Type> Ts;",
           "private static void Ma0000() { SetObj(global::System.Ops.Make<object>()); }",
           "private static void Ma0001() { SetObj(global::System.Ops.Make<int>()); }",
           "private static void Type1()",
           "Ts.Add(typeof(global::System.Action<global::E.Color>));",
           "Ts.Add(typeof(global::System.Action<int>));",
           "private static void Type2()",
           "Ts.Add(typeof(global::E.Color));",
           "Ts.Add(typeof(global::System.Gen.Dict<,>.Enum));",
           "Ts.Add(typeof(uint));",
           "private static object GetObj() { return null; }",
           "private static void SetObj(object obj) { }",
           "static HlrGenType()",
           "Ts = new global::System.Collections.Generic.List<global::System.Type>();",
       }) {
    const auto found = first.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part;
    at = found;
  }
  // No field initializer: the explicit static constructor is the one initializer.
  EXPECT_EQ(first.find("Ts ="), first.find("Ts = new"));
  EXPECT_EQ(first.find("Int32Enum"), std::string::npos);
}

}  // namespace
}  // namespace tarn::reftype_gen::test
