// Real images must pass: every class-library image that ships with the machine's Mono, and
// modules compiled here by mcs and ilasm.
#include <gtest/gtest.h>

#include "image_test_support.h"
#include "mini_image.h"

namespace tarn::image::testing {
namespace {

void expect_every_image_named_after_its_file(const std::filesystem::path& directory) {
  const auto images = dlls_in(directory);
  ASSERT_FALSE(images.empty()) << "no images in " << directory;
  for (const auto& path : images) {
    const auto bytes = read_file(path);
    const auto result = validate_image(bytes);
    if (const auto* error = std::get_if<ImageError>(&result)) {
      ADD_FAILURE() << path << ": " << describe(*error);
      continue;
    }
    EXPECT_EQ(std::get<AssemblyIdentity>(result).name, path.stem().string()) << path;
  }
}

TEST(ClassLibrary, EveryImagePassesAndIsNamedAfterItsFile) {
  expect_every_image_named_after_its_file("/usr/lib/mono/4.5");
}

TEST(ClassLibrary, EveryFacadePassesAndIsNamedAfterItsFile) {
  expect_every_image_named_after_its_file("/usr/lib/mono/4.5/Facades");
}

// The global assembly cache holds a folder per assembly and version; every image in it passes,
// the stack walk over each method body included.
TEST(ClassLibrary, EveryImageOfTheAssemblyCachePasses) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/lib/mono/gac")) {
    if (entry.path().extension() != ".dll" || !entry.is_regular_file()) continue;
    ++count;
    const auto result = validate_image(read_file(entry.path()));
    if (const auto* error = std::get_if<ImageError>(&result)) {
      ADD_FAILURE() << entry.path() << ": " << describe(*error);
    }
  }
  EXPECT_GT(count, 0u) << "no images in the assembly cache";
}

TEST(ClassLibrary, CorlibIdentity) {
  const auto result = validate_image(read_file("/usr/lib/mono/4.5/mscorlib.dll"));
  ASSERT_TRUE(std::holds_alternative<AssemblyIdentity>(result));
  const auto& id = std::get<AssemblyIdentity>(result);
  EXPECT_EQ(id.name, "mscorlib");
  EXPECT_EQ(id.major, 4);
  EXPECT_EQ(id.minor, 0);
  EXPECT_EQ(id.culture, "");
}

struct Expected {
  std::string file;
  std::string name;
  std::uint16_t major, minor, build, revision;
  std::string culture;
};

TEST(Fixtures, CompiledModulesPassWithTheirIdentity) {
  const std::vector<Expected> cases = {
      {"ImageShapes.dll", "ImageShapes", 1, 2, 3, 4, ""},
      {"IlCounter.dll", "IlCounter", 5, 6, 7, 8, ""},
      {"Satellite.resources.dll", "Satellite.resources", 2, 0, 0, 1, "de-DE"},
  };
  for (const auto& c : cases) {
    const auto result = validate_image(read_file(fixture(c.file)));
    if (const auto* error = std::get_if<ImageError>(&result)) {
      ADD_FAILURE() << c.file << ": " << describe(*error);
      continue;
    }
    const auto& id = std::get<AssemblyIdentity>(result);
    EXPECT_EQ(id.name, c.name);
    EXPECT_EQ(id.major, c.major) << c.file;
    EXPECT_EQ(id.minor, c.minor) << c.file;
    EXPECT_EQ(id.build, c.build) << c.file;
    EXPECT_EQ(id.revision, c.revision) << c.file;
    EXPECT_EQ(id.culture, c.culture) << c.file;
  }
}

// Valid code that is not verifiable passes the stack walk: C#'s unsafe code (pointers,
// stackalloc, fixed, pointer arithmetic), a vararg method and its call, exception filters,
// and hand-written IL with jmp, a tail call, calli, a filter and dead code after a throw.
TEST(Fixtures, ValidUnverifiableCodePasses) {
  for (const char* file : {"UnsafeCode.dll", "AcceptedIl.dll"}) {
    const auto result = validate_image(read_file(fixture(file)));
    if (const auto* error = std::get_if<ImageError>(&result)) {
      ADD_FAILURE() << file << ": " << describe(*error);
    }
  }
}

TEST(Fixtures, NetmoduleHasNoAssemblyRecord) {
  const auto result = validate_image(read_file(fixture("helper.netmodule")));
  ASSERT_TRUE(std::holds_alternative<ImageError>(result));
  const auto& error = std::get<ImageError>(result);
  EXPECT_EQ(error.code, ImageError::Code::no_assembly);
  EXPECT_EQ(error.message, "the image has no assembly record");
}

TEST(Fixtures, ImageBuiltByHandPasses) {
  const auto result = validate_image(MiniImage::minimal().build());
  ASSERT_TRUE(std::holds_alternative<AssemblyIdentity>(result))
      << describe(std::get<ImageError>(result));
  const auto& id = std::get<AssemblyIdentity>(result);
  EXPECT_EQ(id.name, "Mini");
  EXPECT_EQ(id.culture, "xx-XX");
  EXPECT_EQ(id.major * 1000 + id.minor * 100 + id.build * 10 + id.revision, 1234);
}

}  // namespace
}  // namespace tarn::image::testing
