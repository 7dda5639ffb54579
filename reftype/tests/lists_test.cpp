// Type1 and Type2 in the run time: how many entries each run appends, their names written from
// the type objects, their order, and the families, origins and kinds measured on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "collation.h"
#include "probe.h"

namespace tarn::reftype_test {
namespace {

// One sequence of runs and what it must leave behind. count is the text that the last run returns;
// repetition reads "times x size", so "2 x 2538" means that the same 2538 entries occur twice
// over.
struct RunCase {
  const char* name;
  std::vector<const char*> runs;
  const char* count;
  const char* repetition;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

// Totals build up within a case, and the expected figures of each case start from an empty list.
class RegistryRuns : public testing::TestWithParam<RunCase> {};

// Every run appends all of its entries again; nothing is removed or reordered.
TEST_P(RegistryRuns, TsHoldsWhatTheRunsAppended) {
  std::string count;
  // Each probe returns the running total, so only the last answer matters. For "Both" that is the
  // total after RunType2, which still includes what RunType1 appended.
  for (const char* run : GetParam().runs) count = probe(run);
  EXPECT_EQ(count, GetParam().count);
  EXPECT_EQ(probe("Repetition"), GetParam().repetition);
}

// The counts follow from the two list sizes: 2538 + 667 = 3205 for both, 2 * 2538 = 5076 and 2 *
// 667 = 1334 for the doubled runs. Running a list twice must not be filtered for duplicates.
INSTANTIATE_TEST_SUITE_P(
    Runs, RegistryRuns,
    testing::Values(RunCase{"Type1", {"RunType1"}, "2538", "1 x 2538"},
                    RunCase{"Type2", {"RunType2"}, "667", "1 x 667"},
                    RunCase{"Both", {"RunType1", "RunType2"}, "3205", "1 x 3205"},
                    RunCase{"Type1Twice", {"RunType1", "RunType1"}, "5076", "2 x 2538"},
                    RunCase{"Type2Twice", {"RunType2", "RunType2"}, "1334", "2 x 667"}),
    [](const testing::TestParamInfo<RunCase>& run) { return std::string(run.param.name); });

// An absent name records a failure and yields list.size(), one past the last index, so a
// comparison that uses it can still be evaluated without reading the list.
std::size_t position(const std::vector<std::string>& list, const std::string& name) {
  const auto it = std::find(list.begin(), list.end(), name);
  EXPECT_NE(it, list.end()) << name << " is not listed";
  return static_cast<std::size_t>(it - list.begin());
}

// Each pair of neighbours that is not in strictly ascending order.
std::vector<std::string> order_faults(const RootSecondary& order,
                                      const std::vector<std::string>& l) {
  std::vector<std::string> faults;
  for (std::size_t i = 1; i < l.size(); ++i) {
    // Asks for "less", not "not greater", so two neighbours that the collation holds equal are a
    // fault too, even if their bytes differ.
    if (!order.less(l[i - 1], l[i])) faults.push_back(l[i - 1] + " | " + l[i]);
  }
  return faults;
}

// Checks each list by itself first, then the two together. Names that differ only in case are
// equal at secondary strength and count as duplicates here.
TEST(RegistryLists, NamesAscendUnderTheCollationAndAreUniqueAcrossBothLists) {
  const RootSecondary order;
  const auto type1 = lines(probe("Type1Names"));
  const auto type2 = lines(probe("Type2Names"));
  ASSERT_EQ(type1.size(), 2538u);
  ASSERT_EQ(type2.size(), 667u);
  // Strictly ascending: in order, and no two names of a list equal under the collation.
  EXPECT_EQ(order_faults(order, type1), std::vector<std::string>{});
  EXPECT_EQ(order_faults(order, type2), std::vector<std::string>{});

  std::vector<std::string> both = type1;
  both.insert(both.end(), type2.begin(), type2.end());
  // Sorting by the same collation brings equal names side by side, so one pass over neighbours
  // finds them. Each list has already been checked for equal names within itself, so a find here
  // points to a name shared between the lists.
  std::sort(both.begin(), both.end(),
            [&](const std::string& a, const std::string& b) { return order.less(a, b); });
  std::vector<std::string> equal;
  for (std::size_t i = 1; i < both.size(); ++i) {
    if (order.compare(both[i - 1], both[i]) == UCOL_EQUAL) equal.push_back(both[i]);
  }
  EXPECT_EQ(equal, std::vector<std::string>{});
}

TEST(RegistryLists, FirstAndLastEntriesAndWhatTheCollationImplies) {
  const auto type1 = lines(probe("Type1Names"));
  const auto type2 = lines(probe("Type2Names"));
  ASSERT_FALSE(type1.empty());
  ASSERT_FALSE(type2.empty());
  EXPECT_EQ(type1.front(), "Glissade.Core.Getter<System.Int32>");
  EXPECT_EQ(type2.back(), "Umbel.YieldPoint");

  // A comma sorts before the closing bracket: more arguments first.
  EXPECT_LT(position(type1, "System.Action<System.Int32,System.Int32,System.Int32>"),
            position(type1, "System.Action<System.Int32,System.Int32>"));
  // The same rule on open types, where the arguments are empty: the commas alone decide, and four
  // parameters come before three.
  EXPECT_LT(position(type2, "System.Action<,,,>"), position(type2, "System.Action<,,>"));
  // Here one name is the beginning of the other, and the shorter one comes first.
  EXPECT_LT(position(type2, "Umbel.Color"), position(type2, "Umbel.Color32"));
  // Letters compare without regard to case ("n" before "O"), unlike a byte-wise order.
  EXPECT_LT(position(type2, "System.Int32"), position(type2, "System.IO.File"));
}

TEST(RegistryLists, TellingEntries) {
  const auto type1 = lines(probe("Type1Names"));
  const std::set<std::string> names(type1.begin(), type1.end());
  const std::string dict = "System.Collections.Generic.Dictionary<Int32Enum,Umbel.Color>";
  for (const std::string& name :
       {std::string("System.Action<System.Int32,Umbel.Color,Umbel.Vector3>"), dict,
        dict + ".Enumerator", dict + ".KeyCollection", dict + ".KeyCollection.Enumerator",
        dict + ".ValueCollection", dict + ".ValueCollection.Enumerator",
        std::string("System.Collections.Generic.KeyValuePair<Int32Enum,Umbel.Color>"),
        std::string("System.Func<System.ValueTuple<System.Int32,System.Int64>,System.Int64>"),
        std::string("System.Collections.Generic.List<Umbel.TextVertex>"),
        std::string("Glissade.Core.TypedTweener<Umbel.Vector3,System.Object,Glissade.Options."
                    "PathConfig>")}) {
    // The set holds a name once at most, so this tests presence only; uniqueness is left to the
    // collation test.
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

// The argument kinds from which full_set builds its combinations. Adding one raises a two-argument
// family from 9 * 9 = 81 names to 100, and a three-argument family from 729 to 1000.
const std::vector<std::string> kBaseKinds = {"System.Boolean", "System.Double", "System.Int32",
                                             "System.Int64",   "System.Object", "System.Single",
                                             "Umbel.Color",    "Umbel.Vector2", "Umbel.Vector3"};

// Every list of `arity` base kinds (those not excluded), as head<args>tail.
std::vector<std::string> full_set(const std::string& head, int arity, const std::string& tail,
                                  const std::set<std::string>& excluded = {}) {
  std::vector<std::string> kinds;
  for (const auto& k : kBaseKinds) {
    if (excluded.count(k) == 0) kinds.push_back(k);
  }
  // Starts from a single empty prefix, and each pass extends each prefix by each kind: 1, 9, 81,
  // then 729 lists for arity 3. The empty prefix is also what keeps a comma from being put before
  // the first argument.
  std::vector<std::string> out = {""};
  for (int i = 0; i < arity; ++i) {
    std::vector<std::string> next;
    for (const auto& prefix : out) {
      for (const auto& k : kinds) next.push_back(prefix.empty() ? k : prefix + "," + k);
    }
    out = std::move(next);
  }
  // Wraps the finished argument lists. Head "System.Action", arity 2 and an empty tail give
  // "System.Action<System.Boolean,System.Boolean>" first; a tail such as ".Enumerator" goes after
  // the closing bracket to name a nested type.
  for (auto& args : out) args = head + "<" + args + ">" + tail;
  return out;
}

// Requires that the combinations are present and allows further entries, which FamilySizes counts:
// System.Action<,,> has 732, of which 729 are the combinations asked for here.
TEST(RegistryLists, FullFamiliesHoldEveryCombinationOfTheBaseKinds) {
  const auto type1 = lines(probe("Type1Names"));
  // A set, because the table below leads to 2282 lookups in a list of 2538 names.
  const std::set<std::string> names(type1.begin(), type1.end());
  struct Full {
    std::string head;
    int arity;
    std::string tail;
    std::set<std::string> excluded;
  };
  const std::string gen = "System.Collections.Generic.";
  const std::vector<Full> families = {
      {"System.Action", 1, "", {}},
      {"System.Action", 2, "", {}},
      {"System.Action", 3, "", {}},
      {"System.Func", 1, "", {}},
      {"System.Func", 2, "", {}},
      {"System.Func", 3, "", {}},
      {"System.Predicate", 1, "", {}},
      {"System.Comparison", 1, "", {}},
      {gen + "Dictionary", 2, "", {}},
      {gen + "Dictionary", 2, ".Enumerator", {}},
      {gen + "Dictionary", 2, ".KeyCollection", {}},
      {gen + "Dictionary", 2, ".KeyCollection.Enumerator", {}},
      {gen + "Dictionary", 2, ".ValueCollection", {}},
      {gen + "Dictionary", 2, ".ValueCollection.Enumerator", {}},
      {gen + "KeyValuePair", 2, "", {}},
      {gen + "List", 1, "", {}},
      {gen + "HashSet", 1, "", {}},
      {gen + "ICollection", 1, "", {}},
      {gen + "IEnumerable", 1, "", {}},
      {gen + "IList", 1, "", {}},
      {"Glissade.Core.Getter", 1, "", {"System.Boolean", "System.Double"}},
      {"Glissade.Core.Setter", 1, "", {"System.Boolean", "System.Double"}},
  };
  for (const auto& f : families) {
    std::size_t missing = 0;
    for (const auto& name : full_set(f.head, f.arity, f.tail, f.excluded)) {
      // The order of the two conditions matters: missing grows only for an absent name. The first
      // three are named and the rest just counted, so a family that is lost entirely does not
      // flood the output with up to 729 failures.
      if (names.count(name) == 0 && ++missing <= 3) ADD_FAILURE() << "missing " << name;
    }
    EXPECT_EQ(missing, 0u) << f.head << "/" << f.arity << f.tail;
  }
  // The converter: each base kind to itself, and the root object to the 32-bit integer.
  for (const auto& k : kBaseKinds)
    EXPECT_EQ(names.count("System.Converter<" + k + "," + k + ">"), 1u) << k;
  // Nine converters of a kind to itself and this one make the ten that FamilySizes expects.
  EXPECT_EQ(names.count("System.Converter<System.Object,System.Int32>"), 1u);
  // The tweening getters and setters add the quaternion to their seven base kinds.
  EXPECT_EQ(names.count("Glissade.Core.Getter<Umbel.Quaternion>"), 1u);
  // Seven base kinds and the quaternion make the eight getters and eight setters of FamilySizes.
  EXPECT_EQ(names.count("Glissade.Core.Setter<Umbel.Quaternion>"), 1u);
}

// Compares the whole family, so an unexpected eighth combination fails as well as a missing one.
TEST(RegistryLists, TypedTweenersByValueEndValueAndOptionRecord) {
  const auto type1 = lines(probe("Type1Names"));
  std::vector<std::string> tweeners;
  for (const auto& name : type1) {
    if (name.rfind("Glissade.Core.TypedTweener<", 0) == 0) tweeners.push_back(name);
  }
  // Both sides are sorted byte by byte, which takes the registry's own collation order out of the
  // comparison.
  std::sort(tweeners.begin(), tweeners.end());
  const std::string t = "Glissade.Core.TypedTweener<";
  std::vector<std::string> expected = {
      t + "System.Single,System.Single,Glissade.Options.FloatConfig>",
      t + "Umbel.Color,Umbel.Color,Glissade.Options.ColorConfig>",
      t + "Umbel.Quaternion,Umbel.Vector3,Glissade.Options.QuaternionConfig>",
      t + "Umbel.Vector2,Umbel.Vector2,Glissade.Options.VectorConfig>",
      t + "Umbel.Vector3,Umbel.Vector3,Glissade.Options.VectorConfig>",
      t + "Umbel.Vector3,System.Object,Glissade.Options.PathConfig>",
      t + "Umbel.Vector3,Umbel.Vector3,Glissade.Extras.SpiralConfig>"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tweeners, expected);
}

// Families are keyed by their open name, where the commas give the number of parameters:
// "System.Func<,>" takes two. The probe must report exactly these families, so a new one has to be
// added here with its size.
TEST(RegistryLists, FamilySizes) {
  std::map<std::string, int> measured;
  for (const auto& line : lines(probe("Type1Families"))) {
    const auto f = fields(line);
    ASSERT_EQ(f.size(), 2u) << line;
    measured[f[0]] = std::stoi(f[1]);
  }
  const std::string gen = "System.Collections.Generic.";
  const std::string dict = gen + "Dictionary<,>";
  // The sizes add up to 2538, the length of the first list, so a change to one of them has to go
  // with a change to that total.
  const std::map<std::string, int> expected = {
      {"System.Action<>", 11},
      {"System.Action<,>", 87},
      {"System.Action<,,>", 732},
      {"System.Action<,,,>", 8},
      {"System.Func<>", 10},
      {"System.Func<,>", 96},
      {"System.Func<,,>", 731},
      {"System.Func<,,,>", 2},
      {"System.Predicate<>", 11},
      {"System.Comparison<>", 10},
      {"System.Converter<,>", 10},
      {dict, 91},
      {dict + ".Enumerator", 91},
      {dict + ".KeyCollection", 91},
      {dict + ".KeyCollection.Enumerator", 91},
      {dict + ".ValueCollection", 91},
      {dict + ".ValueCollection.Enumerator", 91},
      {gen + "KeyValuePair<,>", 91},
      {gen + "List<>", 22},
      {gen + "List<>.Enumerator", 6},
      {gen + "HashSet<>", 10},
      {gen + "HashSet<>.Enumerator", 2},
      {gen + "Queue<>", 2},
      {gen + "Stack<>", 2},
      {gen + "Queue<>.Enumerator", 1},
      {gen + "Stack<>.Enumerator", 1},
      {gen + "SortedList<,>", 2},
      {"System.Collections.Concurrent.ConcurrentQueue<>", 1},
      {"System.Collections.ObjectModel.ReadOnlyDictionary<,>", 1},
      {gen + "ICollection<>", 16},
      {gen + "IEnumerable<>", 15},
      {gen + "IList<>", 15},
      {gen + "IEnumerator<>", 9},
      {gen + "IComparer<>", 2},
      {gen + "IEqualityComparer<>", 2},
      {gen + "IDictionary<,>", 2},
      {gen + "IReadOnlyList<>", 1},
      {"System.Linq.IOrderedEnumerable<>", 1},
      {gen + "Comparer<>", 8},
      {gen + "EqualityComparer<>", 8},
      {"System.Tuple<,>", 9},
      {"System.Tuple<,,>", 1},
      {"System.Tuple<,,,>", 1},
      {"System.ValueTuple<,>", 4},
      {"System.Nullable<>", 6},
      {"System.WeakReference<>", 1},
      {"System.IComparable<>", 1},
      {"System.IEquatable<>", 1},
      {"Umbel.Events.Callback<>", 6},
      {"Umbel.Events.Callback<,>", 3},
      {"Umbel.Events.PersistentEvent<>", 6},
      {"Umbel.Events.PersistentEvent<,>", 1},
      {"Umbel.Widgets.Events.EventExecution.EventFunction<>", 1},
      {"Glissade.Core.Getter<>", 8},
      {"Glissade.Core.Setter<>", 8},
      {"Glissade.Core.TypedTweener<,,>", 7}};
  EXPECT_EQ(measured, expected);
}

// The origins cover each list completely: 16 + 2498 + 23 + 1 = 2538 for the first, and 15 + 244 +
// 279 + 43 + 86 = 667 for the second.
TEST(RegistryLists, OriginsMeasuredFromTheDefiningModules) {
  EXPECT_EQ(lines(probe("Type1Origins")),
            (std::vector<std::string>{"engine 16", "library 2498", "tween 23", "ui 1"}));
  EXPECT_EQ(
      lines(probe("Type2Origins")),
      (std::vector<std::string>{"builtin 15", "engine 244", "library 279", "tween 43", "ui 86"}));
}

// These four kinds also add up to the whole list, 15 + 65 + 418 + 169 = 667, and "builtin" has the
// same 15 entries here as among the origins.
TEST(RegistryLists, KindsOfTheSecondList) {
  EXPECT_EQ(lines(probe("Type2Kinds")),
            (std::vector<std::string>{"builtin 15", "open 65", "reference 418", "value 169"}));
}

// Reduced form at every depth: no reference-type argument but the root object type, no
// enumeration but the stand-ins; Int32Enum in 69 entries, Int64Enum in none.
TEST(RegistryLists, FirstListArgumentsAreInReducedForm) {
  EXPECT_EQ(lines(probe("Type1Arguments")),
            (std::vector<std::string>{"Int32Enum 69", "Int64Enum 0"}));
}

}  // namespace
}  // namespace tarn::reftype_test
