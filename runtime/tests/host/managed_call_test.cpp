/*
 * Calls static managed methods by module, class and method name through invoke_static and checks
 * how each outcome comes back to C++. Each test starts the host and loads the Throwing fixture
 * from bytes first. A result comes back as optional text, a failure as a Fault.
 * Fault::exception_type() tells two kinds of failure apart: it holds the managed type's name when
 * managed code threw, and is empty when the module, class or method was not found.
 */
#include <gtest/gtest.h>

#include <string>

#include "host_test_support.h"
#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/invoke_static.h"

namespace tarn::runtime {
namespace {

using test::fixture;
using test::start_host;

TEST(InvokeStatic, ManagedExceptionIsAFaultWithTypeMessageAndInnerChain) {
  Host& host = start_host();
  host.load_module(fixture("Throwing.dll"));
  try {
    invoke_static(host, "Throwing", "Fx.Throwing", "Throw");
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    // Names the outer exception alone; the inner one shows only in what(), after "--->".
    EXPECT_EQ(fault.exception_type(), "System.InvalidOperationException");
    EXPECT_EQ(std::string(fault.what()),
              "Fx.Throwing.Throw() threw System.InvalidOperationException: thrown on purpose "
              "---> System.FormatException: the inner one");
  }
  // The run time goes on after it.
  EXPECT_EQ(invoke_static(host, "Throwing", "Fx.Throwing", "Answer"), "-42");
}

TEST(InvokeStatic, ResultIsItsTextAndNoneForVoidOrNull) {
  Host& host = start_host();
  host.load_module(fixture("Throwing.dll"));
  EXPECT_EQ(invoke_static(host, "Throwing", "Fx.Throwing", "Answer"), "-42");
  // A void method and a null result both come back as nullopt, so a caller cannot tell them apart.
  EXPECT_EQ(invoke_static(host, "Throwing", "Fx.Throwing", "Nothing"), std::nullopt);
  EXPECT_EQ(invoke_static(host, "Throwing", "Fx.Throwing", "Null"), std::nullopt);
  // A class-library module is found by name without being loaded from bytes.
  EXPECT_EQ(invoke_static(host, "mscorlib", "System.Environment", "get_NewLine"), "\n");
}

TEST(InvokeStatic, WhatCannotBeFoundIsAFaultNamingIt) {
  Host& host = start_host();
  host.load_module(fixture("Throwing.dll"));
  const struct {
    const char* module;
    const char* type;
    const char* method;
    const char* fault;
  } cases[] = {
      {"NoSuchModule", "Fx.Throwing", "Answer", "module NoSuchModule is not loaded and not found"},
      {"Throwing", "Fx.NoSuchType", "Answer", "module Throwing has no class Fx.NoSuchType"},
      {"Throwing", "Fx.Throwing", "NoSuchMethod",
       "module Throwing has no public static Fx.Throwing.NoSuchMethod()"},
      {"Throwing", "Fx.Throwing", "ThrowOnThread2",
       "module Throwing has no public static Fx.Throwing.ThrowOnThread2()"},
  };
  for (const auto& c : cases) {
    try {
      invoke_static(host, c.module, c.type, c.method);
      // Unlike FAIL, this does not return from the test, so the cases after it still run.
      ADD_FAILURE() << c.fault;
    } catch (const Fault& fault) {
      EXPECT_EQ(std::string(fault.what()), c.fault);
      EXPECT_EQ(fault.exception_type(), "");
    }
  }
}

}  // namespace
}  // namespace tarn::runtime
