// The operation stubs Ma0000 to Ma0204 in the run time: which fault, where, and what each names.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "probe.h"

namespace tarn::reftype_test {
namespace {

std::string stub_name(int n) {
  char buf[16];  // room for any int, so the compiler can see nothing is cut
  std::snprintf(buf, sizeof buf, "Ma%04d", n);
  return buf;
}

struct Group {
  int first, last, faults;
  std::set<std::string> operations;
};

// The stubs by operation, with how many of each group fault.
const std::vector<Group>& groups() {
  static const std::vector<Group> table = [] {
    const std::string settings = "Glissade.TweenSettings.";
    const std::string control = "Glissade.TweenControl.";
    const std::string linq = "System.Linq.Enumerable.";
    const std::string component = "Umbel.Component.";
    const std::string entity = "Umbel.Entity.";
    std::set<std::string> tween_settings;
    for (const char* op :
         {"From", "OnComplete", "OnKill", "OnPlay", "OnRewind", "OnStart", "OnStepComplete",
          "OnUpdate", "SetAutoKill", "SetDelay", "SetEase", "SetId", "SetLoops", "SetRelative",
          "SetSpeedBased", "SetTarget", "SetUpdate"}) {
      tween_settings.insert(settings + op);
    }
    std::set<std::string> sequence;
    for (const char* op : {"Any",           "Concat",       "Contains",       "Count",
                           "Except",        "First",        "FirstOrDefault", "Intersect",
                           "LastOrDefault", "Max",          "OrderBy",        "OrderByDescending",
                           "Select",        "Sum",          "ThenBy",         "ThenByDescending",
                           "ToArray",       "ToDictionary", "ToList",         "Union",
                           "Where"}) {
      sequence.insert(linq + op);
    }
    std::set<std::string> from_component;
    for (const char* op :
         {"GetComponent", "GetComponentInChildren", "GetComponentInParent", "GetComponents",
          "GetComponentsInChildren", "GetComponentsInParent", "TryGetComponent"}) {
      from_component.insert(component + op);
    }
    std::set<std::string> on_entity;
    for (const char* op : {"AddComponent", "GetComponent", "GetComponentInChildren",
                           "GetComponents", "GetComponentsInChildren", "TryGetComponent"}) {
      on_entity.insert(entity + op);
    }
    const std::string bridge = "Umbel.AndroidBridge.JavaObject.";
    const std::string builder = "System.Runtime.CompilerServices.AsyncVoidMethodBuilder.";
    return std::vector<Group>{
        {0, 0, 0, {settings + "Blendable"}},
        {1, 1, 1, {control + "SetStartupMode"}},
        {2, 3, 2, {"Glissade.Glide.To"}},
        {4, 5, 0, {control + "Pause", control + "Play"}},
        {6, 27, 9, tween_settings},
        {28, 28, 1, {"System.Enum.TryParse"}},
        {29, 29, 0, {"System.Activator.CreateInstance"}},
        {30, 43, 14, {"System.Array.BinarySearch"}},
        {44, 44, 0, {"System.Array.ConvertAll"}},
        {45, 48, 0, {"System.Array.Empty"}},
        {49, 57, 9, {"System.Array.IndexOf"}},
        {58, 64, 7, {"System.Array.LastIndexOf"}},
        {65, 74, 10, {"System.Array.Resize"}},
        {75, 89, 7, {"System.Array.Sort"}},
        {90, 98, 9, {"System.Collections.Generic.List<>.ConvertAll"}},
        {99, 155, 2, sequence},
        {156, 156, 0, {"System.Reflection.CustomAttributeExtensions.GetCustomAttribute"}},
        {157, 158, 2, {builder + "AwaitOnCompleted", builder + "Start"}},
        {159, 159, 0, {"System.String.Join"}},
        {160, 160, 0, {"System.Threading.Interlocked.CompareExchange"}},
        {161, 161, 1, {"System.Tuple.Create"}},
        {162,
         170,
         9,
         {bridge + "Call", bridge + "CallStatic", bridge + "Get", bridge + "GetStatic"}},
        {171, 171, 1, {"Umbel.Bundle.LoadAsset"}},
        {172, 183, 12, from_component},
        {184,
         185,
         0,
         {"Umbel.Widgets.Events.EventExecution.Execute",
          "Umbel.Widgets.Events.EventExecution.GetEventHandler"}},
        {186, 194, 9, on_entity},
        {195, 195, 0, {"Umbel.JsonConvert.FromJson"}},
        {196, 197, 0, {"Umbel.EngineObject.FindFirst", "Umbel.EngineObject.FindAll"}},
        {198, 201, 2, {"Umbel.EngineObject.Clone"}},
        {202, 203, 0, {"Umbel.Resources.GetBuiltIn", "Umbel.Resources.Load"}},
        {204, 204, 0, {"Umbel.DataAsset.CreateInstance"}},
    };
  }();
  return table;
}

struct Operation {
  std::string name;  // Declaring.Name
  std::string origin;
  std::vector<std::string> args;  // "argument|kind|constraints"
  bool must_fault = false;        // an instance operation or a value-typed parameter
  std::string parameters;
};

std::vector<Operation> operations() {
  std::vector<Operation> ops;
  for (const auto& line : lines(probe("StubOperations"))) {
    const auto f = fields(line);
    EXPECT_EQ(f.size(), 6u) << line;
    if (f.size() != 6) continue;
    EXPECT_EQ(f[0], stub_name(static_cast<int>(ops.size())));
    Operation op{f[1], f[2], {}, f[4] == "faults", f[5]};
    std::size_t start = 0;
    while (start < f[3].size()) {
      const auto space = f[3].find(' ', start);
      op.args.push_back(
          f[3].substr(start, space == std::string::npos ? std::string::npos : space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

// Runs all 205. A stub faults when its operation works on an instance or takes a value-typed
// parameter: converting GetObj's null raises a null-reference fault in the stub itself, before
// the operation runs. The others reach the operation, which may raise its own fault.
TEST(RegistryStubs, NullReferenceFaultsInExactlyTheNamedStubsRaisedByTheStubs) {
  const auto ops = operations();
  ASSERT_EQ(ops.size(), 205u);
  const auto report = lines(probe("Stubs"));
  ASSERT_EQ(report.size(), 206u);
  EXPECT_EQ(report.back(), "Ts 0 -> 0");

  std::set<int> faulted, expected;
  for (int n = 0; n <= 204; ++n) {
    const auto f = fields(report[n]);
    ASSERT_GE(f.size(), 2u) << report[n];
    EXPECT_EQ(f[0], stub_name(n));
    if (f[1] == "System.NullReferenceException") {
      ASSERT_EQ(f.size(), 3u);
      EXPECT_EQ(f[2], "top=HlrGenType." + stub_name(n)) << "the fault must come from the stub";
      faulted.insert(n);
    } else if (f[1] != "returned") {
      // A fault of the operation itself, for its null arguments: raised inside it.
      ASSERT_EQ(f.size(), 3u);
      EXPECT_NE(f[2], "top=HlrGenType." + stub_name(n)) << report[n];
    }
    if (ops[n].must_fault) expected.insert(n);
  }
  EXPECT_EQ(faulted.size(), 107u);
  EXPECT_EQ(faulted, expected);
  for (const auto& g : groups()) {
    int in_group = 0;
    for (int n = g.first; n <= g.last; ++n) in_group += faulted.count(n) != 0 ? 1 : 0;
    EXPECT_EQ(in_group, g.faults) << stub_name(g.first) << "-" << stub_name(g.last);
  }
  EXPECT_EQ(report[46], "Ma0046\treturned");  // the shared empty array of 32-bit integers
}

TEST(RegistryStubs, GroupsNameTheirOperationsAndOriginsInOrder) {
  const auto ops = operations();
  ASSERT_EQ(ops.size(), 205u);
  int covered = 0;
  for (const auto& g : groups()) {
    for (int n = g.first; n <= g.last; ++n, ++covered) {
      EXPECT_EQ(n, covered);
      EXPECT_EQ(g.operations.count(ops[n].name), 1u) << stub_name(n) << " names " << ops[n].name;
      const std::string& origin = ops[n].origin;
      if (n <= 27) {
        EXPECT_EQ(origin, "tween") << stub_name(n);
      } else if (n <= 161) {
        EXPECT_TRUE(origin == "library" || origin == "builtin") << stub_name(n) << " " << origin;
      } else {
        EXPECT_TRUE(origin == "engine" || origin == "ui") << stub_name(n) << " " << origin;
      }
    }
  }
  EXPECT_EQ(covered, 205);

  // Stubs of one operation are adjacent.
  std::map<std::string, int> last_seen;
  for (int n = 0; n < 205; ++n) {
    const auto it = last_seen.find(ops[n].name);
    if (it != last_seen.end()) {
      EXPECT_EQ(it->second, n - 1) << ops[n].name << " at " << stub_name(n);
    }
    last_seen[ops[n].name] = n;
  }
}

// The stubs that fault within groups where only some do, by what they are.
TEST(RegistryStubs, NamedFaultingStubs) {
  const auto ops = operations();
  ASSERT_EQ(ops.size(), 205u);
  for (int n = 0; n < 205; ++n) {
    const auto& op = ops[n];
    const std::string first_arg = op.args.empty() ? "" : op.args[0].substr(0, op.args[0].find('|'));
    if (op.name == "System.Linq.Enumerable.Contains") {
      EXPECT_EQ(op.must_fault, first_arg == "Int32Enum" || first_arg == "System.Int32")
          << stub_name(n);
    } else if (op.name == "Umbel.EngineObject.Clone") {
      const bool flag = op.parameters == "Umbel.EngineObject,Umbel.Transform,System.Boolean";
      const bool placed = op.parameters == "Umbel.EngineObject,Umbel.Vector3,Umbel.Quaternion";
      EXPECT_EQ(op.must_fault, flag || placed) << stub_name(n) << " " << op.parameters;
    } else if (op.name == "System.Array.Sort") {
      const bool over_range = std::count(op.parameters.begin(), op.parameters.end(), ',') == 3;
      EXPECT_EQ(op.must_fault, over_range) << stub_name(n) << " " << op.parameters;
    }
  }
  EXPECT_EQ(ops[46].name, "System.Array.Empty");
  EXPECT_EQ(ops[46].args, std::vector<std::string>{"System.Int32|struct|-"});
  EXPECT_EQ(ops[172].name, "Umbel.Component.GetComponent");
  EXPECT_TRUE(ops[172].must_fault);
}

// Reduced form of the stubs' type arguments: a reference type is the root object type, or
// exactly its parameter's base-class or interface constraint; an enumeration is a stand-in.
TEST(RegistryStubs, TypeArgumentsAreInReducedForm) {
  const auto ops = operations();
  ASSERT_EQ(ops.size(), 205u);
  int int32_enum = 0, int64_enum = 0;
  for (int n = 0; n < 205; ++n) {
    bool names_int32 = false, names_int64 = false;
    for (const auto& arg : ops[n].args) {
      const auto bar1 = arg.find('|');
      const auto bar2 = arg.find('|', bar1 + 1);
      ASSERT_NE(bar2, std::string::npos) << arg;
      const std::string type = arg.substr(0, bar1);
      const std::string kind = arg.substr(bar1 + 1, bar2 - bar1 - 1);
      const std::string constraints = arg.substr(bar2 + 1);
      names_int32 = names_int32 || type.find("Int32Enum") != std::string::npos;
      names_int64 = names_int64 || type.find("Int64Enum") != std::string::npos;
      if (kind == "enum") {
        EXPECT_TRUE(type == "Int32Enum" || type == "Int64Enum") << stub_name(n) << " " << arg;
      } else if (kind == "ref") {
        std::set<std::string> bases;
        std::size_t start = 0;
        while (start <= constraints.size()) {
          const auto plus = constraints.find('+', start);
          const std::string c = constraints.substr(
              start, plus == std::string::npos ? std::string::npos : plus - start);
          if (c != "-" && c != "class" && c != "struct") bases.insert(c);
          if (plus == std::string::npos) break;
          start = plus + 1;
        }
        if (bases.empty()) {
          EXPECT_EQ(type, "System.Object") << stub_name(n) << " " << arg;
        } else {
          EXPECT_EQ(bases.count(type), 1u) << stub_name(n) << " " << arg;
        }
      }
    }
    int32_enum += names_int32 ? 1 : 0;
    int64_enum += names_int64 ? 1 : 0;
  }
  EXPECT_EQ(int32_enum, 10);
  EXPECT_EQ(int64_enum, 0);
}

}  // namespace
}  // namespace tarn::reftype_test
