/*
 * Loads modules into the host from bytes and checks names, refusals, initializers and how modules
 * find each other. An image goes through load_module, which checks it, gives it the name in its
 * own assembly record and runs its module initializer before returning; a refusal is a Fault and
 * the run time must still work after it. References between modules resolve among those already
 * loaded or from the managed folder. The tests need a run time in which none of their modules is
 * loaded yet: Alpha counts its calls from 1, and loaded_modules() is compared whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/invoke_static.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::runtime {
namespace {

using test::class_library;
using test::fixture;
using test::start_host;

// Turns the outcome of a load into text to compare. "(loaded)" matches none of the expected
// messages, so a load that should have been refused shows up as a failed comparison.
std::string load_fault(Host& host, const std::vector<std::byte>& image) {
  try {
    host.load_module(image);
  } catch (const Fault& fault) {
    return fault.what();
  }
  return "(loaded)";
}

// A text shorter than the prefix is simply unequal: compare() cuts the range at the text's end and
// does not throw for position 0.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ModuleLoader, ClassLibraryImagesLoadFromBytesUnderTheirRecordNames) {
  Host& host = start_host();
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"System.Numerics.dll", "System.Numerics"},
      {"Mono.Posix.dll", "Mono.Posix"},
      {"System.ComponentModel.DataAnnotations.dll", "System.ComponentModel.DataAnnotations"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Only a module Mono has not loaded by itself shows that the bytes were loaded.
    ASSERT_FALSE(host.is_loaded(c.name));
    EXPECT_EQ(host.load_module(class_library(c.file)).name, c.name);
    EXPECT_TRUE(host.is_loaded(c.name));
    names.emplace_back(c.name);
  }
  // The list keeps the order of loading, so it must equal the names as they were collected.
  EXPECT_EQ(host.loaded_modules(), names);
  EXPECT_EQ(invoke_static(host, "System.Numerics", "System.Numerics.BigInteger", "get_One"), "1");
}

TEST(ModuleLoader, TruncatedImagesAreFaults) {
  Host& host = start_host();
  const std::vector<std::byte> image = fixture("Components.dll");
  std::vector<std::size_t> lengths;
  // Tries every length from 0 to 699, then every 37th, then one byte short of the whole. An image
  // of 2000 bytes would give 700 cuts, then 36 more from 700 to 1995, then 1999: 737 in all.
  for (std::size_t n = 0; n < std::min<std::size_t>(image.size(), 700); ++n) lengths.push_back(n);
  for (std::size_t n = 700; n < image.size(); n += 37) lengths.push_back(n);
  lengths.push_back(image.size() - 1);
  for (const std::size_t length : lengths) {
    const std::vector<std::byte> cut(image.begin(), image.begin() + static_cast<long>(length));
    const std::string fault = load_fault(host, cut);
    // Stops at the first cut that loads: it would hold the name Components, and the later loads
    // could then fail for that reason instead.
    ASSERT_TRUE(starts_with(fault, "image does not parse: ")) << length << " bytes: " << fault;
  }
  EXPECT_TRUE(host.loaded_modules().empty());
  // The whole image still loads, so none of the refused cuts left the name taken.
  EXPECT_EQ(host.load_module(image).name, "Components");
}

TEST(ModuleLoader, ImagesWithFlippedBytesAreFaultsOrLoadNeverAbort) {
  Host& host = start_host();
  const std::vector<std::byte> image = fixture("Components.dll");
  // The fixed seed makes every run with the same standard library damage the same bytes, so a
  // failure can be repeated.
  std::mt19937 random(20260623);
  std::uniform_int_distribution<std::size_t> position(0, image.size() - 1);
  // Starts at 1 because XOR with 0 would leave the byte as it was.
  std::uniform_int_distribution<int> flip(1, 255);
  std::uniform_int_distribution<int> count(1, 4);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::byte> damaged = image;
    // Changes one to four bytes. The same position may be drawn twice, and two equal flips there
    // cancel out.
    for (int n = count(random); n > 0; --n) damaged[position(random)] ^= std::byte(flip(random));
    // A flip that leaves a valid image (in code or padding) may load; anything else must be a
    // Fault, and nothing may end the process.
    try {
      // Once a damaged image has loaded as Components, a later one of that name can only end in a
      // Fault.
      host.load_module(damaged);
    } catch (const Fault&) {
    }
  }
  // Uses a module the loop never touched, so the outcome does not depend on whether a damaged
  // Components was loaded.
  EXPECT_EQ(host.load_module(fixture("Alpha.dll")).name, "Alpha");
  EXPECT_EQ(invoke_static(host, "Alpha", "Fx.Alpha", "Hello"), "Alpha call 1");
}

TEST(ModuleLoader, SecondLoadOfAnExpectedModuleIsThePlaceholderFault) {
  // The list names the modules the host expects. A second load of one of these gives a fixed text
  // without the module's name, unlike the fault for other modules.
  Host& host = start_host({"Alpha", "Main"});
  const std::vector<std::byte> image = fixture("Alpha.dll");
  EXPECT_EQ(host.load_module(image).name, "Alpha");
  EXPECT_EQ(invoke_static(host, "Alpha", "Fx.Alpha", "Hello"), "Alpha call 1");
  EXPECT_EQ(load_fault(host, image), "reloading placeholder assembly is not supported!");
  // The first load is still the module: its state goes on.
  EXPECT_EQ(invoke_static(host, "Alpha", "Fx.Alpha", "Hello"), "Alpha call 2");
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{"Alpha"});
}

TEST(ModuleLoader, SecondLoadOfAnyOtherNameIsAFaultToo) {
  // Alpha is left out of the list, yet its first load succeeds: the list decides which fault a
  // second load gives, not what may load.
  Host& host = start_host({"Main"});
  const std::vector<std::byte> image = fixture("Alpha.dll");
  host.load_module(image);
  EXPECT_FALSE(host.is_expected("Alpha"));
  EXPECT_EQ(load_fault(host, image), "module Alpha is already loaded");
  // A class-library module that Mono loaded by itself is "loaded" under its name as well.
  EXPECT_EQ(load_fault(host, class_library("mscorlib.dll")), "module mscorlib is already loaded");
  // mscorlib counts as loaded but is not listed, as it did not come through load_module.
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{"Alpha"});
}

TEST(ModuleLoader, ModuleInitializerRunsOnceBeforeLoadReturns) {
  // A value inherited from the environment would hide whether this load ran the initializer.
  unsetenv("TARN_MODULE_INIT_RUNS");
  Host& host = start_host();
  host.load_module(fixture("ModuleInit.dll"));
  // Seen before any managed code of the module is called.
  ASSERT_NE(std::getenv("TARN_MODULE_INIT_RUNS"), nullptr);
  EXPECT_STREQ(std::getenv("TARN_MODULE_INIT_RUNS"), "x");
  EXPECT_EQ(invoke_static(host, "ModuleInit", "Fx.Counter", "Runs"), "1");
  // The class library's own once-only path, asked again from managed code, does not rerun it.
  EXPECT_EQ(invoke_static(host, "ModuleInit", "Fx.Counter", "RunAgain"), "1");
  EXPECT_STREQ(std::getenv("TARN_MODULE_INIT_RUNS"), "x");
}

// The parameter says whether the module is in the host's expected list, which changes the fault of
// the second load alone.
class ThrowingInitializer : public testing::TestWithParam<bool> {};

TEST_P(ThrowingInitializer, IsAFaultWithTheExceptionAndTheModuleStaysLoaded) {
  const bool expected = GetParam();
  Host& host =
      start_host(expected ? std::vector<std::string>{"ThrowingInit"} : std::vector<std::string>{});
  const std::vector<std::byte> image = fixture("ThrowingInit.dll");
  try {
    host.load_module(image);
    FAIL() << "the initializer's exception was lost";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.InvalidOperationException");
    EXPECT_EQ(std::string(fault.what()),
              "the module initializer of ThrowingInit threw System.InvalidOperationException: "
              "initializer failed on purpose ---> System.ArgumentException: inner reason");
  }
  // The name stays taken although load_module threw, so the load cannot be tried again: the same
  // image is now refused as a second load.
  EXPECT_TRUE(host.is_loaded("ThrowingInit"));
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{"ThrowingInit"});
  EXPECT_EQ(load_fault(host, image), expected ? "reloading placeholder assembly is not supported!"
                                              : "module ThrowingInit is already loaded");
}

INSTANTIATE_TEST_SUITE_P(ExpectedOrNot, ThrowingInitializer, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param_info) {
                           // Ends the test's name, where GoogleTest takes only letters, digits and
                           // underscores.
                           return param_info.param ? "expected" : "not_expected";
                         });

TEST(ModuleLoader, ModulesLoadedFromBytesResolveEachOther) {
  Host& host = start_host();
  host.load_module(fixture("Alpha.dll"));
  host.load_module(fixture("Beta.dll"));
  EXPECT_EQ(invoke_static(host, "Alpha", "Fx.Alpha", "Hello"), "Alpha call 1");
  // Beta reaches the very Alpha loaded from bytes: its count goes on.
  EXPECT_EQ(invoke_static(host, "Beta", "Fx.Beta", "CallAlpha"), "Beta -> Alpha call 2");
  EXPECT_EQ(host.loaded_modules(), (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST(ModuleLoader, ReferenceToAModuleNowhereIsAManagedFaultAndTheProcessGoesOn) {
  Host& host = start_host();
  // Loads although Alpha is absent: the reference is not needed until CallAlpha runs.
  host.load_module(fixture("Beta.dll"));
  try {
    invoke_static(host, "Beta", "Fx.Beta", "CallAlpha");
    FAIL() << "Alpha was found somewhere";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.IO.FileNotFoundException");
    EXPECT_NE(std::string(fault.what()).find("Alpha"), std::string::npos) << fault.what();
  }
  EXPECT_EQ(host.load_module(fixture("ModuleInit.dll")).name, "ModuleInit");
}

TEST(ModuleLoader, CallersBufferMayBeFreedRightAfterLoad) {
  Host& host = start_host();
  // Held by pointer so that the storage can be given back in the middle of the test.
  auto buffer = std::make_unique<std::vector<std::byte>>(fixture("Alpha.dll"));
  host.load_module(*buffer);
  // Overwrites the bytes before freeing them: freed memory often keeps its old content, which
  // would let a pointer kept into the buffer go unnoticed.
  std::fill(buffer->begin(), buffer->end(), std::byte{0xCC});
  buffer.reset();
  EXPECT_EQ(invoke_static(host, "Alpha", "Fx.Alpha", "Hello"), "Alpha call 1");
}

// A module's reference resolves from the managed folder, through the same check as any image.
struct FolderCase {
  const char* name;
  const char* broken_dll_from;  // the fixture written as Broken.dll, or empty for none
  std::size_t keep_bytes;       // 0: all of it
  const char* result;           // the call's result, or empty when it must fail
  const char* reported;         // what standard error must say, or empty
  // Puts something else in the file's place instead, or nothing.
  void (*plant)(const std::filesystem::path& file);
};

// GoogleTest finds this by argument lookup and prints the case's name; without it, a failure would
// show the struct's raw bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class ManagedFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(ManagedFolder, ResolvesReferencesOnlyThroughTheCheck) {
  const FolderCase c = GetParam();
  test_support::TempDir managed;
  std::vector<std::byte> file = fixture(c.broken_dll_from);
  // Keeps the front of the file: 600 leaves its first 600 bytes.
  if (c.keep_bytes != 0) file.resize(c.keep_bytes);
  if (c.plant != nullptr) {
    c.plant(managed / "Broken.dll");
  } else {
    test_support::write_file(managed / "Broken.dll",
                             std::string(reinterpret_cast<const char*>(file.data()), file.size()));
  }
  Host& host = start_host({}, managed.path());
  host.load_module(fixture("UsesBroken.dll"));

  // Capturing starts after UsesBroken is loaded and before the call that needs Broken, so what is
  // said while the reference resolves is caught.
  testing::internal::CaptureStderr();
  std::string result;
  std::string exception_type;
  try {
    result = invoke_static(host, "UsesBroken", "Fx.UsesBroken", "Call").value_or("(none)");
  } catch (const Fault& fault) {
    exception_type = fault.exception_type();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  if (*c.result != '\0') {
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(host.is_loaded("Broken"));
  } else {
    // Had the call succeeded, exception_type would still be empty and this would fail.
    EXPECT_EQ(exception_type, "System.IO.FileNotFoundException");
    EXPECT_FALSE(host.is_loaded("Broken"));
  }
  // An empty text is found in any output, so cases that report nothing leave standard error
  // unchecked.
  EXPECT_NE(err.find(c.reported), std::string::npos) << err;
  // Only what came through load_module is listed as loaded from bytes.
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{"UsesBroken"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagedFolder,
    testing::Values(FolderCase{"intact", "Broken.dll", 0, "UsesBroken -> Broken", "", nullptr},
                    FolderCase{"truncated", "Broken.dll", 600, "",
                               "Broken.dll: not loaded: image does not parse: ", nullptr},
                    FolderCase{"other_module", "Alpha.dll", 0, "",
                               "Broken.dll: not loaded: the file holds module Alpha, not Broken",
                               nullptr},
                    // Never opened for good, never waited on: no module is there.
                    FolderCase{"fifo", "Broken.dll", 0, "", "",
                               [](const std::filesystem::path& file) {
                                 // Opening a fifo for reading waits for a writer unless told not
                                 // to, and none comes here. A failed ASSERT leaves just this
                                 // lambda; the test body goes on.
                                 ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
                               }},
                    FolderCase{"directory", "Broken.dll", 0, "", "",
                               [](const std::filesystem::path& file) {
                                 std::filesystem::create_directories(file / "inside");
                               }},
                    // Declares more than any module may hold (sparse, so it takes no room): refused
                    // before its bytes are read.
                    FolderCase{"larger_than_a_module", "Broken.dll", 0, "",
                               "is larger than the 268435456 bytes allowed",
                               [](const std::filesystem::path& file) {
                                 // The file must exist first, as resize_file does not create one.
                                 test_support::write_file(file, "MZ");
                                 // 256 << 20 is 268435456, the limit in the message; one more byte
                                 // makes the file too large.
                                 std::filesystem::resize_file(file,
                                                              (std::uintmax_t{256} << 20) + 1);
                               }}),
    [](const testing::TestParamInfo<FolderCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tarn::runtime
