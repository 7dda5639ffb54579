// What the generator refuses: every count, uniqueness and structural rule, and every stated
// expectation, each with a message that says which.
#include <gtest/gtest.h>

#include "mini_catalogue.h"

namespace tarn::reftype_gen::test {
namespace {

TEST(CatalogueChecks, TheMiniatureCatalogueIsAccepted) {
  EXPECT_EQ(complaint(R"(
family System.Action<> full = 10
+ Int32Enum
group 0000-0001 faults 1: finding
op static System.Ops.Find<T>(T[], T) : int
fault int
ok    object
expect type1 count 10
expect type1 first System.Action<E.Color>
expect type1 mentions Int32Enum 1
expect type2 count 23
expect type2 kind builtin 8
expect type2 kind open 6
expect type2 kind value 6
expect type2 kind reference 3
expect type2 origin engine 8
expect type2 last System.UInt32
expect stubs count 2
expect stubs faults 1
expect stubs origin library 0000-0001
)"),
            "");
}

struct Refusal {
  const char* name;
  const char* extra;
  const char* says;  // part of the message
};

class CatalogueRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(CatalogueRefusals, NamesTheLineAndTheReason) {
  const std::string message = complaint(GetParam().extra);
  EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
}

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

const char* const kStubHead = "group 0000 faults 0: one\n";

INSTANTIATE_TEST_SUITE_P(
    Checks, CatalogueRefusals,
    testing::Values(
        Refusal{"FamilyCount", "family System.Action<> full = 10\n",
                "test.txt:1: family System.Action<>: 9 entries, the catalogue states 10"},
        Refusal{"DuplicateEntry", "family System.Action<> full = 10\n+ int\n",
                "System.Action<System.Int32> occurs twice"},
        Refusal{"CollationEqualNames", "types engine\nclass E.Abc\nclass E.aBC\n",
                "\"E.Abc\" and \"E.aBC\" are equal under the collation"},
        Refusal{"ReferenceArgument", "family System.Action<> single = 1\n+ string\n",
                "reference-type argument System.String must be written as System.Object"},
        Refusal{"NestedReferenceArgument",
                "family System.Action<> single = 1\n+ System.Gen.Pair<int, E.Thing>\n",
                "reference-type argument E.Thing must be written as System.Object"},
        Refusal{"ArrayArgument", "family System.Action<> single = 1\n+ int[]\n",
                "array argument System.Int32[]"},
        Refusal{"EnumerationArgument", "family System.Action<> single = 1\n+ E.Mode\n",
                "enumeration argument E.Mode must be written as one of the module's stand-in"},
        Refusal{"UnknownType", "family System.Action<> single = 1\n+ E.Nope\n",
                "unknown type E.Nope"},
        Refusal{"WrongArity", "family System.Action<> single = 1\n+ int, int\n",
                "an entry has 2 arguments, the definition 1"},
        Refusal{"NotAnOpenDefinition", "family E.Thing single = 0\n",
                "E.Thing is not an open definition"},
        Refusal{
            "FullFamilyTooLarge",
            "types library\ndelegate System.Big<,,,,,,,>\nfamily System.Big<,,,,,,,> full = 1\n",
            "family System.Big<,,,,,,,>: every combination of 9 kinds in 8 places is more than"},
        Refusal{"ExcludedKindIsNoBaseKind", "family System.Action<> full except uint = 9\n",
                "System.UInt32 is not a base kind"},
        Refusal{"MisplacedOrigin", "types engine\nclass System.Misplaced\n",
                "System.Misplaced is listed under origin engine but its namespace is library's"},
        Refusal{"ListedTwice", "types engine\nclass E.Thing\n", "E.Thing is listed twice"},
        Refusal{"ClosedTypeInSecondList", "types library\nclass System.Gen.List<int>\n",
                "is not a plain type or open definition"},
        Refusal{"MarkedOkButFaults",
                "group 0000 faults 0: one\nop static System.Ops.Find<T>(T) : void\nok int\n",
                "Ma0000 (Find): marked ok but it raises a null-reference fault"},
        Refusal{"MarkedFaultButPasses",
                "group 0000 faults 1: one\nop static System.Ops.Find<T>(T) : void\nfault object\n",
                "Ma0000 (Find): marked fault but it passes every argument"},
        Refusal{
            "InstanceOperationFaults",
            "group 0000 faults 0: one\nop instance System.Gen.List<T>.Clear() : void\nok object\n",
            "marked ok but it raises"},
        Refusal{"GroupFaults",
                "group 0000-0001 faults 1: two\nop static System.Ops.Find<T>(T) : void\nok "
                "object\nok string\n",
                "group Ma0000-Ma0001: 0 stubs fault, the group states 1"},
        Refusal{"ReferenceStubArgument",
                "group 0000 faults 0: one\nop static System.Ops.Find<T>(T) : void\nok string\n",
                "reference-type argument System.String must be written as System.Object"},
        Refusal{
            "GroupSize",
            "group 0000-0001 faults 0: two\nop static System.Ops.Find<T>(T) : void\nok object\n",
            "holds 1 stubs, its range 2"},
        Refusal{"GroupNumbering",
                "group 0001 faults 0: one\nop static System.Ops.Find<T>(T) : void\nok object\n",
                "starts at Ma0001 but its first stub is Ma0000"},
        Refusal{
            "OperationsNotAdjacent",
            "group 0000-0002 faults 0: three\n"
            "op static System.Ops.Find<T>(T) : void\nok object\n"
            "op static System.Ops.Make<T>() : T\nok object\n"
            "op static System.Ops.Find<T>(T[]) : void\nok object\n",
            "Ma0002: System.Ops.Find also has stub Ma0000; stubs of one operation are adjacent"},
        Refusal{"ConstraintNotWritten",
                "group 0000 faults 0: one\nop static System.Ops.Make<T>() : T\nwhere T : "
                "E.Thing\nok object\n",
                "must be written as its parameter's constraint E.Thing"},
        Refusal{"UnknownOperationType",
                "group 0000 faults 0: one\nop static System.Nope.Make<T>() : T\nok object\n",
                "unknown type System.Nope"},
        Refusal{"ExpectedCount", "expect type1 count 5\n",
                "test.txt:1: type1 count: 0, expected 5"},
        Refusal{"ExpectedKind", "expect type2 kind value 4\n",
                "type2 entries of kind value: 6, expected 4"},
        Refusal{"ExpectedOrigin", "expect type2 origin engine 9\n",
                "entries of origin engine: 8, expected 9"},
        Refusal{"ExpectedLast", "expect type2 last E.Thing\n",
                "type2 last entry is System.UInt32, expected E.Thing"},
        Refusal{"ExpectedEntry", "expect type1 has System.Action<int>\n",
                "type1 lacks System.Action<System.Int32>"},
        Refusal{
            "ExpectedMentions",
            "family System.Action<> single = 1\n+ Int32Enum\nexpect type1 mentions Int32Enum 2\n",
            "entries mentioning Int32Enum: 1, expected 2"},
        Refusal{"ExpectedStubOrigin",
                "group 0000 faults 0: one\nop static System.Ops.Make<T>() : T\nok object\n"
                "expect stubs origin engine 0000-0000\n",
                "Ma0000's operation belongs to library, outside this range's origins"},
        Refusal{"ExpectedFaults", "expect stubs faults 1\n",
                "stubs faulting stubs: 0, expected 1"}),
    [](const testing::TestParamInfo<Refusal>& r) { return std::string(r.param.name); });

TEST(CatalogueChecks, EveryFailureIsListedNotOnlyTheFirst) {
  try {
    build_with("family System.Action<> full = 10\nexpect type1 count 1\nexpect stubs count 3\n");
    FAIL() << "accepted";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(e.failures().size(), 3u) << e.what();
  }
}

TEST(CatalogueChecks, TheRegistryHasNineBaseKinds) {
  std::string base = kBase;
  const auto at = base.find("base-kinds");
  base = base.substr(0, at) + "base-kinds bool, int\n";
  EXPECT_NE(complaint("", base.c_str()).find("declares 2 base argument kinds; the registry has 9"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn::reftype_gen::test
