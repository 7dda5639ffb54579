#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host_test_support.h"
#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/invoke_static.h"

namespace tarn::runtime {
namespace {

using test::fixture;
using test::start_host;

// IL that the image check passes because deciding it needs another module (an int32 where
// that module's value type is declared) and that Mono's compiler refuses when the method is
// first called: the call is a Fault; the module and its other methods stay usable. IL whose
// stack plainly does not fit is refused at load (refused_modules_test.cpp).
struct InvalidMethod {
  const char* method;
};

void PrintTo(const InvalidMethod& c, std::ostream* out) {
  *out << c.method;
}

class InvalidIl : public testing::TestWithParam<InvalidMethod> {};

TEST_P(InvalidIl, CallIsAFaultAndTheModuleStaysUsable) {
  Host& host = start_host();
  EXPECT_EQ(host.load_module(fixture("InvalidIl.dll")).name, "InvalidIl");
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    try {
      invoke_static(host, "InvalidIl", "Fx.InvalidIl", GetParam().method);
      FAIL() << "the method ran";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.exception_type(), "System.InvalidProgramException") << fault.what();
      const std::string text = fault.what();
      EXPECT_EQ(text.rfind(std::string("Fx.InvalidIl.") + GetParam().method +
                               "() threw System.InvalidProgramException: ",
                           0),
                0u)
          << text;
    }
  }
  EXPECT_EQ(invoke_static(host, "InvalidIl", "Fx.InvalidIl", "Valid"), "valid");
}

INSTANTIATE_TEST_SUITE_P(Methods, InvalidIl,
                         testing::Values(InvalidMethod{"PassesIntAsStruct"},
                                         InvalidMethod{"ReturnsIntAsStruct"},
                                         InvalidMethod{"StoresIntInStructLocal"}),
                         [](const testing::TestParamInfo<InvalidMethod>& param_info) {
                           return std::string(param_info.param.method);
                         });

TEST(InvalidIlInitializer, IsAFaultAtLoadAndTheModuleStaysLoaded) {
  Host& host = start_host();
  try {
    host.load_module(fixture("InvalidInit.dll"));
    FAIL() << "the initializer ran";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.InvalidProgramException") << fault.what();
    const std::string text = fault.what();
    EXPECT_EQ(text.rfind("the module initializer of InvalidInit threw "
                         "System.InvalidProgramException: ",
                         0),
              0u)
        << text;
  }
  // As for any initializer that fails: the module stays loaded, and the run time refuses to run
  // its code with the initializer's failure, again a Fault.
  EXPECT_TRUE(host.is_loaded("InvalidInit"));
  try {
    invoke_static(host, "InvalidInit", "Fx.AfterInit", "Alive");
    FAIL() << "code of a module whose initializer failed ran";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.TypeInitializationException") << fault.what();
    EXPECT_NE(std::string(fault.what()).find("---> System.InvalidProgramException: "),
              std::string::npos)
        << fault.what();
  }
}

}  // namespace
}  // namespace tarn::runtime
