#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_test_support.h"
#include "tarn/runtime/host.h"

namespace tarn::runtime {
namespace {

// Hand-made modules that once ended the process in Mono (at load, at a first call, on
// GetCustomAttributes, or by a hang) or ran IL whose stack does not fit it, built from the image
// tests' fixtures/refused/*.il: the loader refuses each as a Fault that names where the image is
// wrong, and the run time goes on.
class RefusedModule : public testing::TestWithParam<const char*> {};

TEST_P(RefusedModule, IsAFaultAndTheRunTimeGoesOn) {
  Host& host = test::start_host();
  const auto image = test::read_bytes(std::filesystem::path(TARN_REFUSED_FIXTURES) /
                                      (std::string(GetParam()) + ".dll"));
  try {
    host.load_module(image);
    FAIL() << GetParam() << " loaded";
  } catch (const Fault& fault) {
    const std::string text = fault.what();
    EXPECT_EQ(text.rfind("image does not parse: ", 0), 0u) << text;
    EXPECT_NE(text.find(" row "), std::string::npos) << text;
    EXPECT_NE(text.find("(at offset 0x"), std::string::npos) << text;
  }
  EXPECT_FALSE(host.is_loaded(GetParam()));
  EXPECT_EQ(host.load_module(test::fixture("Alpha.dll")).name, "Alpha");
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, RefusedModule,
    testing::Values("GenericModuleInit", "LyingFriend", "AttributeGuid", "AttributePointer",
                    "AttributeBadTag", "LpstructByRef", "ValueTypeHoldsItself", "ExpandingStruct",
                    "ConstraintLoop", "FieldOfAnotherClass", "IntMeetsObject",
                    "TailCallLocalPointer", "ArglistOutsideVararg", "EndfilterOutsideFilter",
                    "JmpOtherSignature", "NewarrOpenGeneric", "AddWithOneValue", "BranchOutOfTry",
                    "EndfinallyOutsideFinally", "LocalOutOfRange", "IntAsObjectArgument",
                    "RunsOffTheEnd", "StringFieldAsInt", "BoolFieldAsString", "StringBuilderAsInt",
                    "AsAnyInt", "NamelessMarshaler", "ArrayBase", "ReferenceOverInt",
                    "MethodImplOtherSignature", "DelegateOtherSignature", "StructIntoInt"),
    [](const testing::TestParamInfo<const char*>& param_info) {
      return std::string(param_info.param);
    });

}  // namespace
}  // namespace tarn::runtime
