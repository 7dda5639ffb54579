// HlrGenType as its module declares it: the class, its members, the static initializer, GetObj
// and SetObj, the stand-in enumerations and the module's preservation mark.
#include <gtest/gtest.h>

#include <cstdio>

#include "probe.h"

namespace tarn::reftype_test {
namespace {

std::string stub_name(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "Ma%04d", n);
  return buf;
}

TEST(RegistryShape, ClassAndMembersInDeclarationOrder) {
  const auto report = lines(probe("Shape"));
  std::vector<std::string> expected = {
      "type HlrGenType namespace=<none> public=False abstract=True sealed=True "
      "beforefieldinit=False nested=0 properties=0 events=0",
      "field Ts public static System.Collections.Generic.List<System.Type>"};
  for (int n = 0; n <= 204; ++n) {
    expected.push_back("method " + stub_name(n) + " private static System.Void()");
  }
  expected.push_back("method Type1 private static System.Void()");
  expected.push_back("method Type2 private static System.Void()");
  expected.push_back("method GetObj private static System.Object()");
  expected.push_back("method SetObj private static System.Void(System.Object obj)");
  expected.push_back("constructor .cctor private static");
  EXPECT_EQ(report, expected);
}

TEST(RegistryShape, StaticInitializerLeavesAnEmptyList) {
  EXPECT_EQ(probe("InitialState"), "System.Collections.Generic.List<System.Type> count=0");
}

// The type is not beforefieldinit (checked above), so the run time runs its initializer before
// the first call of any of its methods. Only Type1 and Type2 use Ts; GetObj and SetObj touch no
// static state, and the initializer's one effect is a new list in Ts.
TEST(RegistryShape, OnlyTheListsTouchTs) {
  const auto report = lines(probe("InitializerUse"));
  ASSERT_EQ(report.size(), 210u);
  for (int n = 0; n <= 204; ++n) EXPECT_EQ(report[n], stub_name(n) + "\t") << "stub " << n;
  EXPECT_EQ(report[205], "Type1\tTs");
  EXPECT_EQ(report[206], "Type2\tTs");
  EXPECT_EQ(report[207], "GetObj\t");
  EXPECT_EQ(report[208], "SetObj\t");
  EXPECT_EQ(report[209],
            ".cctor\tstores=Ts constructs=System.Collections.Generic.List<System.Type>");
}

TEST(RegistryShape, GetObjYieldsNullAndSetObjLeavesNoTrace) {
  EXPECT_EQ(lines(probe("ObjCalls")),
            (std::vector<std::string>{"GetObj null null null", "SetObj no trace",
                                      "GetObj after SetObj null"}));
}

TEST(RegistryShape, StandInEnumerations) {
  EXPECT_EQ(lines(probe("Enums")),
            (std::vector<std::string>{
                "Int32Enum public=False namespace=<none> underlying=System.Int32 bytes=4 "
                "members=A=0,B=1",
                "Int64Enum public=False namespace=<none> underlying=System.Int64 bytes=8 "
                "members=A=0,B=1"}));
}

TEST(RegistryShape, ModuleCarriesTheEnginesPreservationMark) {
  const auto report = lines(probe("ModuleMarks"));
  const auto has = [&](const std::string& line) {
    return std::find(report.begin(), report.end(), line) != report.end();
  };
  EXPECT_TRUE(has("assembly\tUmbel.Scripting.RetainAttribute, Umbel")) << probe("ModuleMarks");
  EXPECT_TRUE(has("module\tUmbel.Scripting.RetainAttribute, Umbel")) << probe("ModuleMarks");
}

}  // namespace
}  // namespace tarn::reftype_test
