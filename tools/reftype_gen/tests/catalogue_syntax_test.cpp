// Lines the catalogue reader refuses, each reported as file:line with the reason; and files that
// cannot be catalogues.
#include <gtest/gtest.h>

#include "mini_catalogue.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::reftype_gen::test {
namespace {

struct BadLine {
  const char* name;
  const char* text;  // appended after two comment lines, so the bad line is line 3 or later
  const char* says;
};

class CatalogueSyntax : public testing::TestWithParam<BadLine> {};

void PrintTo(const BadLine& b, std::ostream* os) {
  *os << b.name;
}

TEST_P(CatalogueSyntax, RefusesTheLine) {
  std::string message;
  try {
    catalogue_with(std::string("# one\n\n") + GetParam().text);
  } catch (const CatalogueError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CatalogueSyntax,
    testing::Values(
        BadLine{"UnknownDirective", "frobnicate now\n",
                "test.txt:3: unknown directive \"frobnicate\""},
        BadLine{"TypeOutsideBlock", "family System.Action<> single = 0\nclass E.Late\n",
                "test.txt:4: a type line belongs in a types block"},
        BadLine{"UnknownStructure", "family System.Action<> sometimes = 3\n",
                "test.txt:3: a family is full"},
        BadLine{"CountNotANumber", "family System.Action<> full = many\n",
                "expected the number of entries"},
        BadLine{"ExtraWithoutFamily", "+ int\n",
                "test.txt:3: an extra entry (+) belongs to a family"},
        BadLine{"ShortStubNumber", "group 12-0013 faults 0\n", "stub numbers have four digits"},
        BadLine{"BackwardsRange", "group 0013-0012 faults 0\n", "runs backwards"},
        BadLine{"OpOutsideGroup", "op static System.Ops.Find<T>(T) : void\n",
                "op belongs in a group"},
        BadLine{"OpNotGeneric", "group 0000 faults 0\nop static System.Ops.Find(int) : void\n",
                "operation Find is not generic"},
        BadLine{"OpWithoutResult", "group 0000 faults 0\nop static System.Ops.Find<T>(T)\n",
                "expected ':'"},
        BadLine{"StubArgumentCount",
                "group 0000 faults 0\nop static System.Ops.Find<T>(T) : void\nok int, int\n",
                "test.txt:5: Find takes 1 type arguments, the stub gives 2"},
        BadLine{"WhereForUnknownParameter",
                "group 0000 faults 0\nop static System.Ops.Find<T>(T) : void\nwhere U : E.Thing\n",
                "U is not a generic parameter of Find"},
        BadLine{"UnknownOrigin", "types nowhere\n", "unknown origin \"nowhere\""},
        BadLine{"AliasTwice", "alias int = System.Int64\n", "alias int is defined already"},
        BadLine{"UnclosedArguments", "family System.Action<int single = 1\n", "expected '>'"},
        BadLine{"DeepNesting",
                "family System.Action<> single = 1\n+ "
                "A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<int>>>>>>>>>>>>>>>>>>\n",
                "nested too deeply"},
        BadLine{"NotAscii", "types engine\nclass E.Caf\xc3\xa9\n", "catalogue lines are ASCII"},
        BadLine{"ControlCharacter", "types engine\nclass E.\x01X\n", "control character"},
        BadLine{"UnknownExpectation", "expect type1 weight 3\n", "unknown expectation \"weight\""},
        BadLine{"StubExpectationOnAList", "expect type1 faults 3\n",
                "this expectation is about stubs"}),
    [](const testing::TestParamInfo<BadLine>& b) { return std::string(b.param.name); });

TEST(CatalogueFiles, UnreadableOrUnsuitableFilesAreNamed) {
  test_support::TempDir dir;
  const auto missing = dir / "missing.txt";
  std::filesystem::create_directory(dir / "folder");
  for (const auto& path : {missing, dir / "folder"}) {
    try {
      read_catalogue({path});
      ADD_FAILURE() << path << " accepted";
    } catch (const CatalogueError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
}

TEST(CatalogueFiles, ReadsFilesInOrderAndNamesTheFileOfABadLine) {
  test_support::TempDir dir;
  test_support::write_file(dir / "base.txt", kBase);
  test_support::write_file(dir / "more.txt",
                           "family System.Action<> full = 9\r\n\r\nfamily Nope<> single = 0\n");
  const auto c = read_catalogue({dir / "base.txt", dir / "more.txt"});
  ASSERT_EQ(c.families.size(), 2u);
  EXPECT_EQ(c.families[1].where.text(), (dir / "more.txt").string() + ":3");
  test_support::write_file(dir / "bad.txt", "types engine\nstruct\n");
  try {
    read_catalogue({dir / "base.txt", dir / "bad.txt"});
    FAIL() << "accepted";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind((dir / "bad.txt").string() + ":2: expected a name", 0),
              0u)
        << e.what();
  }
}

}  // namespace
}  // namespace tarn::reftype_gen::test

namespace tarn::reftype_gen::test {
namespace {

// A catalogue cut short anywhere is either accepted or refused with a CatalogueError.
TEST(CatalogueFiles, EveryTruncationEndsInAnAnswer) {
  const std::string whole =
      std::string(kBase) +
      "family System.Gen.Dict<,> full = 82\nwith .Enum\n+ Int32Enum, E.Color\n"
      "group 0000-0001 faults 2: two\nop instance System.Gen.List<T>.Map<U>(ref T, out U) : U\n"
      "where U : E.Thing\nfault int, E.Thing\nfault object, E.Thing\n"
      "expect type1 has System.Gen.Dict<Int32Enum, E.Color>.Enum\n";
  EXPECT_EQ(complaint(whole, ""), "");
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    try {
      Catalogue c;
      read_catalogue_text(c, "cut.txt", whole.substr(0, cut));
      build_registry(c);
    } catch (const CatalogueError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cut at " << cut << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tarn::reftype_gen::test
