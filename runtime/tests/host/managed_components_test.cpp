/*
 * Makes managed components through the host's component provider and checks when their fields are
 * set, when Start() runs and which Fault each failure gives. create() takes a "Namespace.Type,
 * Module" name and a map of field texts, and gives back a native component whose start() runs the
 * managed Start(). The fixture's classes write to one log inside the run time, which log_of()
 * reads to show what ran and in what order. The tests count on that log being empty at the outset.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "tarn/engine/component.h"
#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/invoke_static.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::runtime {
namespace {

using engine::ComponentFields;
using test::fixture;
using test::start_host;

// Reads the fixture's log, whose entries are joined by "|". A call that gives no text becomes
// "(none)", so it cannot pass for an empty log.
std::string log_of(Host& host) {
  return invoke_static(host, "Components", "Fx.Record", "Log").value_or("(none)");
}

TEST(ManagedComponents, FieldsAreSetAfterTheConstructorAndStartRunsWhenAsked) {
  Host& host = start_host();
  host.load_module(fixture("Components.dll"));
  auto& provider = host.component_provider();
  // Sets one field of two: "target" must keep the class's own default. The emoji is two UTF-16
  // units on the way in and four UTF-8 bytes in the log, so both conversions are tried.
  auto greeter = provider.create("Fx.Greeter, Components",
                                 ComponentFields{{"greeting", u"h\u00e9llo \U0001F600"}});
  auto defaults = provider.create("Fx.Greeter, Components", {});
  // The stray spaces around the type and module names must not count as part of either.
  auto loud =
      provider.create(" Fx.LoudGreeter ,  Components ",
                      ComponentFields{{"greeting", u"hey"}, {"target", u"you"}, {"volume", u"11"}});
  auto initialized = provider.create("Fx.WithTypeInitializer, Components", {});
  // Four objects exist by now, yet nothing is logged: create() must not run Start().
  EXPECT_EQ(log_of(host), "");
  greeter->start();
  defaults->start();
  loud->start();
  initialized->start();
  // Entries stand in the order of the start() calls. LoudGreeter turns "hey" into "HEY", so its
  // own Start() ran on the text that was set.
  EXPECT_EQ(log_of(host),
            "Greeter h\u00e9llo \U0001F600 default target True True"
            "|Greeter default greeting default target True True"
            "|LoudGreeter HEY you 11"
            "|WithTypeInitializer initialized");
}

TEST(ManagedComponents, ObjectsStayAliveThroughCollectionsUntilStart) {
  Host& host = start_host();
  host.load_module(fixture("Components.dll"));
  std::vector<std::unique_ptr<engine::Component>> components;
  for (int i = 0; i < 200; ++i) {
    const std::u16string number(u"n");
    components.push_back(host.component_provider().create(
        "Fx.LoudGreeter, Components",
        ComponentFields{{"greeting", u"g"}, {"target", number}, {"volume", u"v"}}));
  }
  // Collects between create() and start(), while the test holds just the native components: each
  // of them must keep its managed object alive, along with the field texts.
  invoke_static(host, "Components", "Fx.Record", "Collect");
  for (auto& component : components) component->start();
  const std::string log = log_of(host);
  std::string expected;
  // Builds "LoudGreeter G n v|LoudGreeter G n v|..." with 200 entries; the first has no separator
  // before it.
  for (int i = 0; i < 200; ++i) expected += std::string(i == 0 ? "" : "|") + "LoudGreeter G n v";
  EXPECT_EQ(log, expected);
  components.clear();  // frees the handles
  // There is no value to check here: a collection after the components are gone must simply
  // neither throw nor end the process.
  invoke_static(host, "Components", "Fx.Record", "Collect");
}

TEST(ManagedComponents, ThrowingStartIsAFaultWithTypeAndMessage) {
  Host& host = start_host();
  host.load_module(fixture("Components.dll"));
  // Made outside the try block, so that a Fault from create() cannot pass for the one expected
  // from start().
  auto component = host.component_provider().create("Fx.ThrowsInStart, Components", {});
  try {
    component->start();
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.InvalidOperationException");
    // The message opens with the type name as it was given to create(), module included.
    EXPECT_EQ(std::string(fault.what()),
              "Fx.ThrowsInStart, Components Start() threw System.InvalidOperationException: "
              "Start failed on purpose");
  }
}

TEST(ManagedComponents, ThrowingConstructorIsAFaultWithTypeAndMessage) {
  Host& host = start_host();
  host.load_module(fixture("Components.dll"));
  try {
    host.component_provider().create("Fx.ThrowsInConstructor, Components", {});
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.NotSupportedException");
    EXPECT_EQ(std::string(fault.what()),
              "Fx.ThrowsInConstructor, Components constructor threw "
              "System.NotSupportedException: no construction today");
  }
}

TEST(ManagedComponents, WhatCannotBeAComponentIsAFaultSayingWhy) {
  Host& host = start_host();
  host.load_module(fixture("Components.dll"));
  const struct {
    const char* type;
    const char* field;  // set from the scene, or empty
    const char* fault;
  } cases[] = {
      {"Fx.Greeter", "", "is not of the form \"Namespace.Type, Module\""},
      {", Components", "", "is not of the form \"Namespace.Type, Module\""},
      {"Fx.Greeter, Components, Extra", "", "is not of the form \"Namespace.Type, Module\""},
      {"Fx.Greeter, NoSuchModule", "", "module NoSuchModule is not loaded and not found"},
      {"Fx.Nothing, Components", "", "module Components has no class Fx.Nothing"},
      {"Fx.NoParameterlessConstructor, Components", "", "has no public parameterless constructor"},
      {"Fx.NoStart, Components", "", "has no public instance Start()"},
      {"Fx.PrivateStart, Components", "", "has no public instance Start()"},
      {"Fx.AbstractComponent, Components", "", "is not a class that can be made"},
      {"Fx.ValueComponent, Components", "", "is not a class that can be made"},
      {"Fx.Greeter, Components", "colour", "field \"colour\" does not exist"},
      {"Fx.Greeter, Components", "count", "field \"count\" is not a text (string) field"},
      {"Fx.Greeter, Components", "fixedText", "field \"fixedText\" is read-only"},
      {"Fx.Greeter, Components", "shared", "field \"shared\" is not a public instance field"},
      {"Fx.Greeter, Components", "hidden", "field \"hidden\" is not a public instance field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.field);
    ComponentFields fields;
    // With no field named, the map stays empty and the fault must come from the type itself.
    // Otherwise the value is always text, which is why the "count" case fails on the field's type.
    if (*c.field != '\0') fields.emplace(c.field, u"value");
    try {
      host.component_provider().create(c.type, fields);
      ADD_FAILURE() << "made";
    } catch (const Fault& fault) {
      // Looks for a part of the message, since the fault may say more around it, such as which
      // type was asked for.
      EXPECT_NE(std::string(fault.what()).find(c.fault), std::string::npos) << fault.what();
    }
  }
  EXPECT_EQ(log_of(host), "");
}

TEST(ManagedComponents, ComponentOfAModuleInTheManagedFolderNeedsNoLoad) {
  test_support::TempDir managed;
  const std::vector<std::byte> image = fixture("Components.dll");
  // The length is passed along because an image holds zero bytes, at which a plain C string would
  // end.
  test_support::write_file(managed / "Components.dll",
                           std::string(reinterpret_cast<const char*>(image.data()), image.size()));
  // The first argument lists the expected modules, none here; the second is the folder in which
  // references are looked up.
  Host& host = start_host({}, managed.path());
  auto component = host.component_provider().create("Fx.Greeter, Components",
                                                    ComponentFields{{"target", u"folder"}});
  component->start();
  EXPECT_EQ(log_of(host), "Greeter default greeting folder True True");
  // The module came from the folder and not through load_module, so it is not listed.
  EXPECT_TRUE(host.loaded_modules().empty());
}

}  // namespace
}  // namespace tarn::runtime
