/*
 * Checks SceneManager from request to running scene. load_scene only records a switch; the next
 * run_frame finds the scene text, builds its components through the registry, replaces the open
 * scene and runs the start steps. The fixture's probe components write what they do into a shared
 * journal, and a recording sink keeps the log, so the tests compare the exact order of events and
 * the exact error lines. A scene that can't be found or parsed leaves the current one open, while
 * a component that fails costs only itself. Derived fixtures add scene size caps, bundles and
 * start reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarn/engine/bundle.h"
#include "tarn/engine/component.h"
#include "tarn/engine/fault.h"
#include "tarn/engine/log.h"
#include "tarn/engine/scene_manager.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"

namespace tarn::engine {
namespace {

using test_support::TempDir;
using test_support::write_file;

// What the test components did, in order: "<frame>:<event> <id>".
using Journal = std::vector<std::string>;

// An absent field reads as empty text, so a probe without "to" and one with an empty "to" behave
// alike: neither asks for a switch.
Text field(const ComponentFields& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? Text() : it->second;
}

// Records its start (with the frame number) and its end; with a field "to", asks for a
// switch to that scene from its start step.
class Probe final : public Component {
 public:
  Probe(const ComponentFields& fields, Journal& journal, SceneManager& scenes)
      : id_(to_utf8(field(fields, "id"))),
        to_(field(fields, "to")),
        journal_(journal),
        scenes_(scenes) {}
  // The end is taken from the destructor, so the journal shows when the manager really lets go of
  // a component. This entry has no frame number.
  ~Probe() override { journal_.push_back("end " + id_); }
  void start() override {
    journal_.push_back(std::to_string(scenes_.frame_count()) + ":start " + id_);
    // Only a request: the scene that is starting now stays open until the next frame.
    if (!to_.empty()) scenes_.load_scene(to_);
  }

 private:
  std::string id_;
  Text to_;
  Journal& journal_;
  SceneManager& scenes_;
};

// Throws a std::exception, so the error line can quote its text, "boom".
class Thrower final : public Component {
 public:
  void start() override { throw std::runtime_error("boom"); }
};

class OddThrower final : public Component {
 public:
  // An int is no std::exception and has no text, which takes the "unknown fault" path.
  void start() override { throw 42; }
};

// Makes components for type names with a comma, as the run time does for managed types.
class ManagedTypes final : public ManagedComponentProvider {
 public:
  explicit ManagedTypes(Journal& journal) : journal_(journal) {}
  std::unique_ptr<Component> create(std::string_view type_name,
                                    const ComponentFields& fields) override {
    // Shows that the whole type name and the fields reach the provider.
    journal_.push_back("managed " + std::string(type_name) + " " + to_utf8(field(fields, "id")));
    // A component that fails at its start lets a test see that provided components go through the
    // same fault reporting.
    return std::make_unique<Thrower>();
  }

 private:
  Journal& journal_;
};

// Holds a scene manager with its registry, log and scenes folder, all new for each test. Tests
// write scene files, run frames and then read journal_ and error_lines().
class SceneTest : public ::testing::Test {
 protected:
  SceneTest() {
    log_.add_sink(sink_);
    // The list names the fields the type accepts; a scene that gives any other field doesn't get
    // the component. The factory may use journal_ and scenes_ because members are built before
    // this body runs.
    components_.register_native("Probe", {"id", "to"}, [this](const ComponentFields& fields) {
      return std::make_unique<Probe>(fields, journal_, scenes_);
    });
    components_.register_native("Thrower", {},
                                [](const ComponentFields&) { return std::make_unique<Thrower>(); });
    components_.register_native(
        "OddThrower", {}, [](const ComponentFields&) { return std::make_unique<OddThrower>(); });
    // Fails while being made, not while starting, so it never gets a start step.
    components_.register_native("Unmakeable", {},
                                [](const ComponentFields&) -> std::unique_ptr<Component> {
                                  throw Fault("no room for it");
                                });
  }

  void write_scene(const std::string& name, const std::string& json) {
    write_file(scenes_dir_ / (name + ".scene"), json);
  }

  std::vector<Text> error_lines() const {
    // Gathers the errors since the test began, not since the last frame. Tests therefore look at
    // back() for the newest or compare the full list.
    std::vector<Text> errors;
    for (const auto& line : sink_->lines()) {
      if (line.level == LogLevel::error) errors.push_back(line.text);
    }
    return errors;
  }

  // Loads `name` and runs one frame.
  void switch_now(TextView name) {
    // Each call runs exactly one frame, so frame numbers in the journal can be counted from the
    // calls.
    scenes_.load_scene(name);
    scenes_.run_frame();
  }

  // Declared first because scenes_dir_ is built from it, and destroyed last, after everything that
  // uses the folder.
  TempDir temp_;
  std::filesystem::path scenes_dir_ = temp_ / "package/scenes";
  // Must be declared before scenes_: probes still open at the end of a test write their "end"
  // entry here while scenes_ is destroyed.
  Journal journal_;
  std::shared_ptr<RecordingLogSink> sink_ = std::make_shared<RecordingLogSink>();
  Log log_;
  ComponentRegistry components_;
  // Built from the folder, registry and log above, so it comes after them and is destroyed before
  // them.
  SceneManager scenes_{scenes_dir_, components_, log_};
};

// A scene of probes: one object per entry of `ids`, each entry a list of probe ids.
std::string probe_scene(const std::vector<std::vector<std::string>>& objects,
                        const std::string& switch_to = "") {
  std::string json = R"({"objects": [)";
  for (std::size_t o = 0; o < objects.size(); ++o) {
    if (o > 0) json += ",";
    // Objects are named object0, object1 and so on. An empty entry of `ids` still gives an object,
    // with an empty component list.
    json += R"({"name": "object)" + std::to_string(o) + R"(", "components": [)";
    for (std::size_t c = 0; c < objects[o].size(); ++c) {
      if (c > 0) json += ",";
      // The id goes in without JSON escaping, so it must not hold a quote or a backslash. The two
      // braces opened here, for the component and its fields, are closed together below.
      json += R"({"type": "Probe", "fields": {"id": ")" + objects[o][c] + R"(")";
      // Every probe gets the same target, whichever object it is on.
      if (!switch_to.empty()) json += R"(, "to": ")" + switch_to + R"(")";
      json += "}}";
    }
    json += "]}";
  }
  return json + "]}";
}

// load_scene must not read or start anything itself; until a frame runs, the request shows only as
// pending work. The first frame has the number 1.
TEST_F(SceneTest, NothingHappensBeforeTheFirstFrame) {
  write_scene("Boot", probe_scene({{"boot"}}));
  scenes_.load_scene(u"Boot");
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(scenes_.open_scenes().empty());
  EXPECT_TRUE(scenes_.has_pending_work());
  scenes_.run_frame();
  EXPECT_EQ(journal_, (Journal{"1:start boot"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Boot"}));
  EXPECT_FALSE(scenes_.has_pending_work());
}

TEST_F(SceneTest, SwitchAskedInAStartStepHappensAtTheNextFrameAndReplacesTheScene) {
  write_scene("Boot", probe_scene({{"boot"}}, "Game"));
  write_scene("Game", probe_scene({{"game"}}));
  switch_now(u"Boot");
  EXPECT_EQ(journal_, (Journal{"1:start boot"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Boot"}));
  // Frame 1 used up the request for Boot, but the probe's start step asked for Game, so there is
  // work again.
  EXPECT_TRUE(scenes_.has_pending_work());

  scenes_.run_frame();
  // The old scene's components are destroyed before the new scene's first start step, so two
  // scenes never run side by side.
  EXPECT_EQ(journal_, (Journal{"1:start boot", "end boot", "2:start game"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Game"}));
  EXPECT_FALSE(scenes_.has_pending_work());

  // A frame with nothing to do: the journal keeps its three entries.
  scenes_.run_frame();
  EXPECT_EQ(journal_.size(), 3u) << "a started component never starts again";
  EXPECT_TRUE(error_lines().empty());
}

// All components of one object start before the next object's first one, and the object without
// components in between changes nothing.
TEST_F(SceneTest, StartStepsRunInObjectThenComponentOrder) {
  write_scene("Boot", probe_scene({{"a1", "a2"}, {}, {"c1", "c2", "c3"}}));
  switch_now(u"Boot");
  EXPECT_EQ(journal_,
            (Journal{"1:start a1", "1:start a2", "1:start c1", "1:start c2", "1:start c3"}));
}

// Asking for the scene that is already open is not skipped: the old component ends and a new one
// starts in frame 2.
TEST_F(SceneTest, LoadingAgainReplacesTheOpenSceneEvenWithItself) {
  write_scene("Boot", probe_scene({{"x"}}));
  switch_now(u"Boot");
  switch_now(u"Boot");
  EXPECT_EQ(journal_, (Journal{"1:start x", "end x", "2:start x"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Boot"}));
}

TEST_F(SceneTest, TheLastSwitchAskedBeforeAFrameWins) {
  write_scene("A", probe_scene({{"a"}}));
  write_scene("B", probe_scene({{"b"}}));
  scenes_.load_scene(u"A");
  scenes_.load_scene(u"B");
  scenes_.run_frame();
  // The journal also has no "end a", so no probe of the dropped scene was ever made.
  EXPECT_EQ(journal_, (Journal{"1:start b"}));
}

TEST_F(SceneTest, UnknownSceneIsAnEngineErrorAndTheCurrentSceneStays) {
  write_scene("Boot", probe_scene({{"boot"}}));
  switch_now(u"Boot");
  switch_now(u"Nowhere");
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{u"engine: scene 'Nowhere' not found in the package or any open "
                               u"bundle"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Boot"}));
  EXPECT_EQ(journal_, (Journal{"1:start boot"})) << "the current scene neither ends nor restarts";
  // A failed request is used up, not tried again on later frames.
  EXPECT_FALSE(scenes_.has_pending_work());
}

TEST_F(SceneTest, NamesThatReachOutsideTheScenesFolderAreNotFound) {
  // A scene file right outside the scenes folder, which no name may reach.
  write_file(temp_ / "package/Secret.scene", probe_scene({{"secret"}}));
  write_scene("Boot", probe_scene({{"boot"}}));
  // This scene exists inside the folder, so "sub/Inner" is refused for its separator and not for
  // want of a file.
  write_file(scenes_dir_ / "sub/Inner.scene", probe_scene({{"inner"}}));
  switch_now(u"Boot");
  // The length 6 keeps the NUL and the "x". Cut at the NUL the name would be "Boot", which exists
  // and would restart the open scene.
  const Text names[] = {u"../Secret", u"..\\Secret", u"sub/Inner",        u"",
                        u".",         u"..",         Text(u"Boot\0x", 6), u"/etc/passwd"};
  for (const Text& name : names) {
    switch_now(name);
    ASSERT_FALSE(error_lines().empty());
    EXPECT_NE(error_lines().back().find(u"not found"), Text::npos) << to_utf8(name);
  }
  // One error per name, so no request was dropped silently or reported twice.
  EXPECT_EQ(error_lines().size(), std::size(names));
  EXPECT_EQ(journal_, (Journal{"1:start boot"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Boot"}));
}

// The report has to name the scene, its file and the place in the JSON, and Boot has to stay open
// through all the cases.
TEST_F(SceneTest, MalformedSceneIsAnEngineErrorNamingTheFileAndTheCurrentSceneStays) {
  struct Case {
    const char* json;
    const char16_t* reason;
  };
  // A reason leads to the faulty value by its path: objects[0].components[0].fields.id is the
  // field "id" of the first component of the first object. Positions count from 0.
  const Case cases[] = {
      {R"({"objects": [)", u"not valid JSON"},
      {"", u"not valid JSON"},
      {"\xff\xfe{", u"not valid JSON"},
      {R"([1, 2])", u"the scene must be a JSON object, found array"},
      {R"({"things": []})", u"\"objects\" is missing"},
      {R"({"objects": {}})", u"\"objects\" must be an array, found object"},
      {R"({"objects": [7]})", u"objects[0]: must be an object, found number"},
      {R"({"objects": [{"components": []}]})", u"objects[0]: \"name\" is missing"},
      {R"({"objects": [{"name": ""}]})", u"objects[0]: \"name\" must be a non-empty string"},
      {R"({"objects": [{"name": "o", "components": {}}]})",
       u"objects[0]: \"components\" must be an array, found object"},
      {R"({"objects": [{"name": "o", "components": [{"type": 3}]}]})",
       u"objects[0].components[0]: \"type\" must be a non-empty string, found number"},
      {R"({"objects": [{"name": "o", "components": [{"type": "Probe", "fields": []}]}]})",
       u"objects[0].components[0]: \"fields\" must be an object, found array"},
      {R"({"objects": [{"name": "o", "components": [{"type": "Probe", "fields": {"id": 5}}]}]})",
       u"objects[0].components[0].fields.id: must be a string, found number"},
      {R"({"objects": [{"name": "o", "components": [{"type": "Probe", "fields": {"id": null}}]}]})",
       u"objects[0].components[0].fields.id: must be a string, found null"},
  };
  write_scene("Boot", probe_scene({{"boot"}}));
  switch_now(u"Boot");
  const Text file = from_utf8((scenes_dir_ / "Bad.scene").generic_string());
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so every switch has to read it anew.
    write_scene("Bad", c.json);
    switch_now(u"Bad");
    ASSERT_FALSE(error_lines().empty());
    const Text line = error_lines().back();
    // With position 0, rfind only matches at the very start of the line.
    EXPECT_EQ(line.rfind(u"engine: scene 'Bad' in " + file + u": ", 0), 0u) << to_utf8(line);
    EXPECT_NE(line.find(c.reason), Text::npos) << c.json << " gave " << to_utf8(line);
  }
  EXPECT_EQ(error_lines().size(), std::size(cases));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Boot"}));
  EXPECT_EQ(journal_, (Journal{"1:start boot"}));
}

// Nesting within the cap is fine, even under keys the scene does not use; past it the scene
// is refused before anything is built from it, however deep (16 million '[' cost 1.2 GB once).
TEST_F(SceneTest, NestingIsCappedBeforeTheSceneIsBuilt) {
  // Three levels surround the brackets: the scene object, its "objects" array and the object "o".
  // nested(64) therefore writes 61 brackets and reaches exactly 64, and nested(65) writes 62. The
  // depth must be at least 3, since the unsigned subtraction would wrap.
  const auto nested = [](std::size_t depth) {
    // The object and the array around "extra" are two levels of the 64.
    return R"({"objects": [{"name": "o", "extra": )" + std::string(depth - 3, '[') +
           std::string(depth - 3, ']') + "}]}";
  };
  write_scene("Deep", nested(64));
  switch_now(u"Deep");
  EXPECT_TRUE(error_lines().empty());
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Deep"}));
  for (const std::size_t depth : {65uL, 8'000'000uL}) {
    // Adds the depth to a failure message, which otherwise would not tell the two rounds apart.
    SCOPED_TRACE(depth);
    write_scene("Deeper", nested(depth));
    switch_now(u"Deeper");
    ASSERT_FALSE(error_lines().empty());
    EXPECT_NE(error_lines().back().find(
                  u"arrays and objects nested more than 64 deep (the cap of a scene)"),
              Text::npos);
    // Each refusal leaves the scene that sat exactly at the cap open.
    EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Deep"}));
  }
  // The brackets are never closed, so this text isn't complete JSON either; only the refusal is
  // checked, not its words.
  write_scene("Brackets", std::string(16'000'000, '['));
  switch_now(u"Brackets");
  // Two errors from the loop above and one from this scene.
  EXPECT_EQ(error_lines().size(), 3u);
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Deep"}));
}

// Each cap of a scene, at the cap (the scene loads) and one past it (refused, naming the cap).
struct SceneCapCase {
  const char* label;
  // Called with the cap and with the cap plus one, so both scenes come from the same builder and
  // differ by one item.
  std::function<std::string(std::size_t)> scene;  // a scene holding n of the thing capped
  std::size_t cap;
  const char* refusal;
};
// gtest finds this by the argument's type and prints the label; otherwise it would dump the bytes
// of the struct.
void PrintTo(const SceneCapCase& c, std::ostream* os) {
  *os << c.label;
}

// n objects, each with `components` components of `fields` fields.
std::string scene_of(std::size_t objects, std::size_t components, std::size_t fields) {
  // Built from the inside out: the text of one component is repeated into an object, and that
  // object into the scene. The counts multiply, so scene_of(1, 25000, 4) holds 100000 fields. Use
  // at most 4 fields, because "Empty" is registered with f0 to f3 only.
  std::string component = R"({"type": "Empty", "fields": {)";
  for (std::size_t f = 0; f < fields; ++f) {
    component += (f > 0 ? ", " : "") + std::string("\"f") + std::to_string(f) + R"(": "")";
  }
  component += "}}";
  std::string object = R"({"name": "o", "components": [)";
  for (std::size_t c = 0; c < components; ++c) object += (c > 0 ? "," : "") + component;
  object += "]}";
  std::string json = R"({"objects": [)";
  for (std::size_t o = 0; o < objects; ++o) json += (o > 0 ? "," : "") + object;
  return json + "]}";
}

// Takes the scene manager and helpers from SceneTest and adds the parameter, which a plain fixture
// doesn't have.
class SceneCap : public SceneTest, public ::testing::WithParamInterface<SceneCapCase> {};

TEST_P(SceneCap, ASceneAtTheCapLoadsAndOnePastItIsRefused) {
  const SceneCapCase& c = GetParam();
  // Does nothing at its start, so tens of thousands of them leave the journal and the log empty.
  components_.register_native("Empty", {"f0", "f1", "f2", "f3"}, [](const ComponentFields&) {
    struct Nothing : Component {
      void start() override {}
    };
    return std::make_unique<Nothing>();
  });
  write_scene("AtCap", c.scene(c.cap));
  switch_now(u"AtCap");
  // Any error at the cap, even about a single component, would mean the scene did not load whole.
  EXPECT_EQ(error_lines(), std::vector<Text>{});
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"AtCap"}));
  write_scene("PastCap", c.scene(c.cap + 1));
  switch_now(u"PastCap");
  ASSERT_EQ(error_lines().size(), 1u);
  EXPECT_NE(error_lines()[0].find(from_utf8(c.refusal)), Text::npos) << to_utf8(error_lines()[0]);
  // The refused scene must not replace the one that loaded at the cap.
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"AtCap"}));
}

// Each builder stays below all the other caps, or the wrong refusal would come first. For
// instance, 50001 components without fields have about 100000 JSON members, well under 250000.
INSTANTIATE_TEST_SUITE_P(
    Caps, SceneCap,
    ::testing::Values(
        SceneCapCase{"objects", [](std::size_t n) { return scene_of(n, 0, 0); }, 10'000,
                     "more than 10000 objects (the cap of a scene)"},
        SceneCapCase{"components", [](std::size_t n) { return scene_of(1, n, 0); }, 50'000,
                     "more than 50000 components (the cap of a scene)"},
        SceneCapCase{"fields",
                     [](std::size_t n) {
                       // n fields: four on each of n / 4 components, and the rest on one
                       // more object.
                       std::string json = scene_of(1, n / 4, 4);
                       // The cap of 100000 divides by 4, so it needs no extra object; 100001
                       // leaves a remainder of 1 and gets one more field. The two sizes tested
                       // give no other remainder.
                       if (n % 4 == 1) {
                         // Two characters before the end is just ahead of the closing "]}", so the
                         // new object lands inside the "objects" array.
                         json.insert(json.size() - 2,
                                     R"(, {"name": "p", "components": [{"type": "Empty",)"
                                     R"( "fields": {"f0": ""}}]})");
                       }
                       return json;
                     },
                     100'000, "more than 100000 fields (the cap of a scene)"},
        SceneCapCase{"jsonValues",
                     [](std::size_t n) {
                       // The scene's own five values, and the rest in an array under "x".
                       std::string json = R"({"objects": [], "x": [)";
                       // Writes n - 3 zeros; the scene object and its two arrays are the other
                       // three values. At the cap that is 999997 zeros. Adding 3 on the left
                       // avoids an unsigned wrap for a small n.
                       for (std::size_t i = 0; i + 3 < n; ++i) json += i > 0 ? ",0" : "0";
                       return json + "]}";
                     },
                     1'000'000, "more than 1000000 JSON values (the cap of a scene)"},
        SceneCapCase{"jsonMembers",
                     [](std::size_t n) {
                       std::string json = R"({"objects": [], "x": {)";
                       // "objects" and "x" are two members, so n - 2 more are written. The counter
                       // as key keeps every name different, so none can fall together as
                       // duplicates.
                       for (std::size_t i = 0; i + 2 < n; ++i) {
                         json += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\": 0";
                       }
                       return json + "}}";
                     },
                     250'000, "more than 250000 members of JSON objects (the cap of a scene)"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(SceneTest, ObjectsAndComponentsMayOmitTheirListsAndFields) {
  write_scene("Sparse", R"({"objects": [{"name": "empty"},
                                        {"name": "o", "components": [{"type": "Probe"}]}]})");
  switch_now(u"Sparse");
  EXPECT_TRUE(error_lines().empty());
  // The probe got no fields, so its id is empty and nothing follows the space.
  EXPECT_EQ(journal_, (Journal{"1:start "}));
}

// The byte-order mark has to be skipped before parsing, and the field's characters must survive
// the way from UTF-8 to Text and back.
TEST_F(SceneTest, FieldsReachTheComponentAsText) {
  // A byte-order mark at the start and non-ASCII text in a field.
  write_scene("Boot", "\xEF\xBB\xBF" + probe_scene({{"D\xC3\xBCsseldorf \xE2\x82\xAC"}}));
  switch_now(u"Boot");
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(from_utf8(journal_[0]), u"1:start D\u00fcsseldorf \u20ac");
}

// Three ways to fail: a type nobody registered, a factory that throws, and a name with a comma
// while no managed provider is set. Each costs one component, so "b" still starts although it
// follows two failures on the same object.
TEST_F(SceneTest, ComponentThatCannotBeMadeIsReportedAndTheRestOfTheSceneLoads) {
  write_scene("Boot", R"({"objects": [
      {"name": "first", "components": [{"type": "Probe", "fields": {"id": "a"}},
                                       {"type": "Missing"}]},
      {"name": "second", "components": [{"type": "Unmakeable"},
                                        {"type": "Game.Thing, Game"},
                                        {"type": "Probe", "fields": {"id": "b"}}]}]})");
  switch_now(u"Boot");
  EXPECT_EQ(journal_, (Journal{"1:start a", "1:start b"}));
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{
                u"engine: scene 'Boot', object 'first': cannot create component 'Missing': "
                u"unknown component type 'Missing'",
                u"engine: scene 'Boot', object 'second': cannot create component 'Unmakeable': "
                u"no room for it",
                u"engine: scene 'Boot', object 'second': cannot create component "
                u"'Game.Thing, Game': component type 'Game.Thing, Game' is managed, and no run "
                u"time is there to create it"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Boot"}));
}

// A flood of one kind of failure is one line in full and one with a count: here 5000
// components of one unknown type, then ten more types of 2 components each, of which the
// first seven are listed (eight kinds in all) and the rest counted together.
TEST_F(SceneTest, AFloodOfFailuresOfOneKindIsReportedOnceWithACount) {
  std::string components;
  for (int i = 0; i < 5000; ++i) components += R"({"type": "Missing"},)";
  for (int t = 0; t < 10; ++t) {
    for (int i = 0; i < 2; ++i) components += R"({"type": "Missing)" + std::to_string(t) + "\"},";
  }
  // Goes last without a comma, which closes the list correctly and shows that the flood doesn't
  // stop later components.
  components += R"({"type": "Probe", "fields": {"id": "made"}})";
  write_scene("Flood", R"({"objects": [{"name": "o", "components": [)" + components + "]}]}");
  switch_now(u"Flood");
  std::vector<Text> expected = {
      u"engine: scene 'Flood', object 'o': cannot create component 'Missing': unknown component "
      u"type 'Missing'"};
  for (int t = 0; t < 7; ++t) {
    const Text type = u"'Missing" + from_utf8(std::to_string(t)) + u"'";
    expected.push_back(u"engine: scene 'Flood', object 'o': cannot create component " + type +
                       u": unknown component type " + type);
  }
  // The counts follow all the full lines, in the order the kinds first appeared. 5000 failures
  // less the one printed in full leave 4999.
  expected.push_back(
      u"engine: scene 'Flood': cannot create component 'Missing' the same way on 4999 more "
      u"objects (not listed)");
  // Two of each type failed and one is printed above, so one is left.
  for (int t = 0; t < 7; ++t) {
    expected.push_back(u"engine: scene 'Flood': cannot create component 'Missing" +
                       from_utf8(std::to_string(t)) +
                       u"' the same way on 1 more object (not listed)");
  }
  // Missing7, Missing8 and Missing9 come after the eighth kind, and 3 kinds of 2 components make
  // 6.
  expected.push_back(
      u"engine: scene 'Flood': cannot create 6 more components of other kinds (not listed)");
  EXPECT_EQ(error_lines(), expected);
  EXPECT_EQ(journal_, (Journal{"1:start made"}));
}

// Start faults are grouped like failures to create: the first Thrower is printed in full and the
// other 2999 are counted. The count comes after the OddThrower line, so it is written once the
// start steps are over.
TEST_F(SceneTest, AFloodOfStartFaultsIsReportedOnceWithACount) {
  std::string components;
  for (int i = 0; i < 3000; ++i) components += R"({"type": "Thrower"},)";
  components += R"({"type": "OddThrower"}, {"type": "Probe", "fields": {"id": "after"}})";
  write_scene("Flood", R"({"objects": [{"name": "bad", "components": [)" + components + "]}]}");
  switch_now(u"Flood");
  EXPECT_EQ(
      error_lines(),
      (std::vector<Text>{u"engine: fault in Thrower.Start on object 'bad': boom",
                         u"engine: unknown fault in OddThrower.Start on object 'bad'",
                         u"engine: Thrower.Start failed the same way on 2999 more objects in scene "
                         u"'Flood' (not listed)"}));
  EXPECT_EQ(journal_, (Journal{"1:start after"}));
}

TEST_F(SceneTest, FieldTheNativeTypeDoesNotHaveIsReportedAndTheComponentIsNotMade) {
  // The second key holds a line end: the report stays one line.
  write_scene("Boot", R"({"objects": [
      {"name": "o", "components": [{"type": "Probe", "fields": {"id": "a", "idd": "b"}},
                                   {"type": "Probe", "fields": {"id": "c", "t\no": "d"}},
                                   {"type": "Probe", "fields": {"id": "e", "to": ""}}]}]})");
  switch_now(u"Boot");
  // One unknown field is enough to refuse the component, even though its "id" is valid. An empty
  // "to" is a known field and passes.
  EXPECT_EQ(journal_, (Journal{"1:start e"}));
  // The line feed in the second key is printed as "?", so a key from a scene can't break the
  // report into two lines.
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{u"engine: scene 'Boot', object 'o': cannot create component "
                               u"'Probe': component type 'Probe' has no field 'idd'",
                               u"engine: scene 'Boot', object 'o': cannot create component "
                               u"'Probe': component type 'Probe' has no field 't?o'"}));
}

TEST_F(SceneTest, FaultInAStartStepIsReportedAndTheFrameGoesOn) {
  write_scene("Boot", R"({"objects": [
      {"name": "bad", "components": [{"type": "Thrower"}, {"type": "OddThrower"}]},
      {"name": "good", "components": [{"type": "Probe", "fields": {"id": "after", "to": "Next"}}]}]})");
  write_scene("Next", probe_scene({{"next"}}));
  // Both faults happen on "bad" before "good" is reached, and the probe there still has to start
  // and ask for its switch.
  switch_now(u"Boot");
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{u"engine: fault in Thrower.Start on object 'bad': boom",
                               u"engine: unknown fault in OddThrower.Start on object 'bad'"}));
  EXPECT_EQ(journal_, (Journal{"1:start after"}));
  // The failed start steps are not run again, and the switch asked after them goes ahead.
  scenes_.run_frame();
  // Still the two errors of frame 1; a second run of the failed steps would have added more.
  EXPECT_EQ(error_lines().size(), 2u);
  EXPECT_EQ(journal_, (Journal{"1:start after", "end after", "2:start next"}));
}

TEST_F(SceneTest, ManagedTypesGoToTheProvider) {
  ManagedTypes provider(journal_);
  // The registry is given an address, so the provider has to live as long as scenes are being
  // loaded.
  components_.set_managed_provider(&provider);
  write_scene("Boot", R"({"objects": [{"name": "o", "components": [
      {"type": "Game.Entry, Main", "fields": {"id": "m"}}]}]})");
  switch_now(u"Boot");
  // There is no start entry because the provider returns a Thrower, which writes nothing to the
  // journal.
  EXPECT_EQ(journal_, (Journal{"managed Game.Entry, Main m"}));
  // The provider's component throws from its start step, reported like any other.
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{u"engine: fault in Game.Entry, Main.Start on object 'o': boom"}));
}

// A frame must not run inside another. The inner call raises a fault, which is reported like any
// other fault of a start step.
TEST_F(SceneTest, RunFrameInsideAStartStepIsAFault) {
  class Nested final : public Component {
   public:
    explicit Nested(SceneManager& scenes) : scenes_(scenes) {}
    void start() override { scenes_.run_frame(); }

   private:
    SceneManager& scenes_;
  };
  components_.register_native(
      "Nested", {}, [this](const ComponentFields&) { return std::make_unique<Nested>(scenes_); });
  write_scene("Boot", R"({"objects": [{"name": "o", "components": [{"type": "Nested"}]}]})");
  switch_now(u"Boot");
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{
                u"engine: fault in Nested.Start on object 'o': run_frame called from inside a "
                u"frame"}));
  // The refused inner call must not count as a frame.
  EXPECT_EQ(scenes_.frame_count(), 1u);
}

// Adds real bundle files, written to the temporary folder and opened, to the scene fixture.
class BundleSceneTest : public SceneTest {
 protected:
  std::shared_ptr<Bundle> open_bundle(const std::string& file,
                                      const std::vector<tools::BundleEntry>& entries) {
    const auto path = temp_ / file;
    tools::write_bundle(path, entries, tools::Compression::store);
    auto bundle = Bundle::open(from_utf8(path.generic_string()), 4, 0);
    // Throws because gtest's ASSERT macros can't be used in a function that returns a value, and
    // the tests use the result without a null check.
    if (!bundle) throw std::runtime_error("cannot open the test bundle " + path.string());
    return bundle;
  }

  static tools::BundleEntry entry(const std::string& name, const std::string& text) {
    tools::BundleEntry e{name, {}};
    // char doesn't convert to std::byte by itself, so each character is cast.
    for (char c : text) e.data.push_back(static_cast<std::byte>(c));
    return e;
  }
};

// The package comes before the bundles, and bundles are asked in the order they were opened.
// "Boot" is in the package and in the first bundle, "Level" in both bundles, and "Extra" in the
// second only. Nothing hands the bundles to scenes_: being open is enough.
TEST_F(BundleSceneTest, SceneComesFromAnOpenBundleAfterThePackage) {
  auto first = open_bundle("first.bundle", {entry("Level.scene", probe_scene({{"first"}})),
                                            entry("Boot.scene", probe_scene({{"bundled"}}))});
  auto second = open_bundle("second.bundle", {entry("Level.scene", probe_scene({{"second"}})),
                                              entry("Extra.scene", probe_scene({{"extra"}}))});
  write_scene("Boot", probe_scene({{"builtin"}}));

  switch_now(u"Boot");
  switch_now(u"Level");
  switch_now(u"Extra");
  EXPECT_EQ(journal_, (Journal{"1:start builtin", "end builtin", "2:start first", "end first",
                               "3:start extra"}));
  EXPECT_EQ(scenes_.open_scenes(), (std::vector<Text>{u"Extra"}));
  EXPECT_TRUE(error_lines().empty());

  // A closed bundle no longer knows its scenes.
  first->unload(true);
  // With the first bundle closed, the same name now leads to the second one's scene.
  switch_now(u"Level");
  EXPECT_EQ(journal_.back(), "4:start second");
  second->unload(true);
  // No open bundle has the scene any more, so this is the first and only error of the test.
  switch_now(u"Level");
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{u"engine: scene 'Level' not found in the package or any open "
                               u"bundle"}));
}

// A bundled scene has no file of its own, so the report gives the bundle's path and the entry's
// name instead.
TEST_F(BundleSceneTest, MalformedBundledSceneNamesTheBundleAndTheEntry) {
  auto bundle = open_bundle("scenes.bundle", {entry("Broken.scene", R"({"objects": 1})")});
  switch_now(u"Broken");
  EXPECT_EQ(error_lines(),
            (std::vector<Text>{u"engine: scene 'Broken' in " + bundle->path() +
                               u" entry 'Broken.scene': \"objects\" must be an array, found "
                               u"number"}));
  EXPECT_TRUE(scenes_.open_scenes().empty());
}

// The report the first scene's listener gets: whether the scene opened, what was not made,
// which start steps failed, and the first failure's words.
struct StartReportCase {
  const char* label;
  const char* scene;  // the game scene's text; none: no such scene
  bool opened;
  std::uint64_t not_made;
  std::uint64_t failed_starts;
  // Null means the exact words are not compared, only that there are some; empty text means that
  // no fault is expected.
  const char16_t* first_fault;
};
void PrintTo(const StartReportCase& c, std::ostream* os) {
  *os << c.label;
}

class SceneStartReportTest : public SceneTest,
                             public ::testing::WithParamInterface<StartReportCase> {};

// The listener is set after Boot has started, so only Game may be reported. It must be told even
// when Game can't be opened.
TEST_P(SceneStartReportTest, TellsTheListenerHowTheFirstSceneStarted) {
  const StartReportCase& c = GetParam();
  write_scene("Boot", probe_scene({{"boot"}}));
  if (c.scene != nullptr) write_scene("Game", c.scene);
  std::vector<SceneStartReport> reports;
  switch_now(u"Boot");
  scenes_.when_next_scene_started([&](const SceneStartReport& r) { reports.push_back(r); });
  switch_now(u"Game");
  // One more frame, to show that the listener is called once and not again.
  scenes_.run_frame();
  ASSERT_EQ(reports.size(), 1u);
  const SceneStartReport& report = reports.front();
  EXPECT_EQ(report.scene, u"Game");
  EXPECT_EQ(report.opened, c.opened);
  EXPECT_EQ(report.components_not_made, c.not_made);
  EXPECT_EQ(report.start_steps_failed, c.failed_starts);
  if (c.first_fault != nullptr) {
    EXPECT_EQ(report.first_fault, Text(c.first_fault));
  } else {
    EXPECT_FALSE(report.first_fault.empty());
  }
  // Healthy needs all three: opened, nothing left unmade and no failed start step.
  EXPECT_EQ(report.healthy(), c.opened && c.not_made == 0 && c.failed_starts == 0);
  // The first fault is the engine's own error line, word for word.
  if (!report.first_fault.empty()) {
    // Boot loads without errors, so the first error line belongs to Game.
    EXPECT_EQ(error_lines().front(), report.first_fault);
  }
}

// In the case with two failures the report counts both but quotes the first only. The last case
// leaves the words open because they contain the path of the temporary folder, which changes
// between runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneStartReportTest,
    ::testing::Values(
        StartReportCase{"healthy", R"({"objects": [{"name": "o", "components": [
                            {"type": "Probe", "fields": {"id": "a"}}]}]})",
                        true, 0, 0, u""},
        StartReportCase{"emptyScene", R"({"objects": []})", true, 0, 0, u""},
        StartReportCase{"componentNotMade", R"({"objects": [{"name": "o", "components": [
                            {"type": "Unmakeable"}, {"type": "Missing"}]}]})",
                        true, 2, 0,
                        u"engine: scene 'Game', object 'o': cannot create component "
                        u"'Unmakeable': no room for it"},
        StartReportCase{"startStepThrows", R"({"objects": [{"name": "o", "components": [
                            {"type": "Thrower"}, {"type": "OddThrower"}]}]})",
                        true, 0, 2, u"engine: fault in Thrower.Start on object 'o': boom"},
        StartReportCase{"sceneNotFound", nullptr, false, 0, 0,
                        u"engine: scene 'Game' not found in the package or any open bundle"},
        StartReportCase{"notAScene", "[1, 2", false, 0, 0, nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Hears every frame and every switch's end into the journal; waits while `waiting`.
class JournalObserver final : public FrameObserver {
 public:
  explicit JournalObserver(Journal& journal) : journal_(journal) {}
  void frame_started(std::uint64_t frame) override {
    // Written before the throw, so a failing observer still leaves its frame in the journal.
    journal_.push_back("frame " + std::to_string(frame));
    if (throws) throw std::runtime_error("observer down");
  }
  void switch_ended(TextView name, bool switched) override {
    journal_.push_back((switched ? "switched " : "not switched ") + to_utf8(name));
  }
  bool has_pending_work() const override { return waiting; }
  // These two flags are public so that a test can change them between frames.
  bool waiting = false;
  bool throws = false;

 private:
  Journal& journal_;
};

// Within a frame the order is frame start, end of the switch, start steps. In frame 1 the probe
// asks for "Nowhere", so frame 2 tries that switch and tells the observer that it failed.
TEST_F(SceneTest, TheObserverHearsEachFrameThenTheSwitchBeforeTheStartSteps) {
  JournalObserver observer(journal_);
  scenes_.set_frame_observer(&observer);
  write_scene("Boot", probe_scene({{"boot"}}, "Nowhere"));
  switch_now(u"Boot");
  scenes_.run_frame();
  EXPECT_EQ(journal_, (Journal{"frame 1", "switched Boot", "1:start boot", "frame 2",
                               "not switched Nowhere"}));
  EXPECT_FALSE(scenes_.has_pending_work());
  observer.waiting = true;
  EXPECT_TRUE(scenes_.has_pending_work()) << "the observer's own work keeps the frames going";

  observer.throws = true;
  scenes_.run_frame();
  // The first error is the scene "Nowhere" not being found in frame 2; the second is the
  // observer's fault, which is logged instead of leaving run_frame.
  ASSERT_EQ(error_lines().size(), 2u);
  EXPECT_EQ(error_lines()[1], u"engine: fault in the frame observer (frame start): observer down");
  // The observer is a local and is destroyed before the fixture's scenes_, which must not keep its
  // address.
  scenes_.set_frame_observer(nullptr);
}

}  // namespace
}  // namespace tarn::engine
