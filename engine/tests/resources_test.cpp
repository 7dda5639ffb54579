/*
 * Checks how BuiltinResources finds a resource by name in a folder and decodes it to text, and how
 * a miss differs from an unreadable entry. A missing or refused name gives nullopt, while an entry
 * that exists but can't be read raises an IoFault. When an explain sink is set, a miss with
 * similar file names beside it also leaves a note.
 */
#include "tarn/engine/resources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tarn/engine/explain.h"
#include "tarn/engine/fault.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::engine {
namespace {

using test_support::TempDir;
using test_support::write_file;

class BuiltinResourcesTest : public testing::Test {
 protected:
  TempDir home;
  // Members are built in the order declared: dir needs home, and resources needs dir. The folder
  // itself is made later, in SetUp, so the constructor of resources runs before it exists.
  std::filesystem::path dir = home / "package" / "resources";
  BuiltinResources resources{dir};

  void SetUp() override { std::filesystem::create_directories(dir); }
};

// The byte-order mark is dropped and the final line feed stays. The literal is split because a hex
// escape takes every hex digit after it, so the "1" would join \xBF.
TEST_F(BuiltinResourcesTest, FindsAndDecodesAFile) {
  write_file(dir / "AppVersion.txt",
             "\xEF\xBB\xBF"
             "1.2.3\n");
  EXPECT_EQ(resources.find(u"AppVersion"), Text(u"1.2.3\n"));
}

// An empty file is a found resource with empty text, which a caller must be able to tell from
// nullopt.
TEST_F(BuiltinResourcesTest, MissingIsNoneAndEmptyIsEmpty) {
  write_file(dir / "Empty.txt", "");
  EXPECT_EQ(resources.find(u"Missing"), std::nullopt);
  auto empty = resources.find(u"Empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST_F(BuiltinResourcesTest, NamesAreExact) {
  write_file(dir / "HotUpate.txt", "1");
  EXPECT_EQ(resources.find(u"HotUpate"), Text(u"1"));
  EXPECT_EQ(resources.find(u"hotupate"), std::nullopt);
  // The suffix is added to the name, so this asks for HotUpate.txt.txt.
  EXPECT_EQ(resources.find(u"HotUpate.txt"), std::nullopt);
}

TEST_F(BuiltinResourcesTest, NamesThatWouldLeaveTheFolderAreNotFound) {
  // Each of these would reach a file that exists, were the name taken as a path.
  write_file(home / "package" / "Secret.txt", "outside");
  write_file(dir / "sub" / "Inner.txt", "inner");
  // The file that the name "." would reach once ".txt" is added.
  write_file(dir / "..txt", "dots");
  write_file(dir / "A.txt", "a");
  // The length keeps the NUL and the ten characters after it. Without it the text would end at
  // "A", which is a real resource here.
  const Text with_nul(u"A\0/../Secret", 12);
  for (const Text& name :
       {Text(u"../Secret"), Text(u"..\\Secret"), Text(u"sub/Inner"), Text(u"/etc/hostname"),
        Text(u"."), Text(u".."), with_nul, Text(u"A") + char16_t{0xD800}}) {
    EXPECT_EQ(resources.find(name), std::nullopt) << to_utf8(name);
  }
}

TEST_F(BuiltinResourcesTest, UnreadableEntryIsAFaultNamingTheFile) {
  std::filesystem::create_directories(dir / "Folder.txt");
  // Opening a pipe to read normally blocks until a writer comes, so a lookup that simply opened it
  // would hang here.
  ASSERT_EQ(::mkfifo((dir / "Pipe.txt").c_str(), 0600), 0);
  for (const char* name : {"Folder", "Pipe"}) {
    try {
      resources.find(from_utf8(name));
      ADD_FAILURE() << name << " did not raise";
    } catch (const IoFault& fault) {
      EXPECT_NE(std::string(fault.what()).find((dir / (std::string(name) + ".txt")).string()),
                std::string::npos)
          << fault.what();
    }
  }
}

}  // namespace
}  // namespace tarn::engine

namespace tarn::engine {
namespace {

TEST(BuiltinResourcesNearNames, AMissingResourceBesideFilesOfNearNamesIsNotedOncePerName) {
  TempDir home;
  const std::filesystem::path dir = home / "resources";
  for (const char* file : {"HotUpdate.txt", "HotUpate", "HotUpate.TXT", "HotUpate.txt.txt",
                           "Unrelated.txt", "hotupate.txt.bak"}) {
    write_file(dir / file, "0");
  }
  // Declared before resources, which is given its address, and so destroyed after it.
  Explanations explanations;
  auto sink = std::make_shared<RecordingExplainSink>();
  BuiltinResources resources(dir, &explanations);
  // Nobody listens yet: nothing is looked at or noted.
  EXPECT_EQ(resources.find(u"HotUpate"), std::nullopt);
  // The miss before this point must not use up the one note for the name, or the next lookup would
  // stay silent.
  explanations.set_sink(sink);
  EXPECT_EQ(resources.find(u"HotUpate"), std::nullopt);
  EXPECT_EQ(resources.find(u"HotUpate"), std::nullopt);
  EXPECT_EQ(resources.find(u"Missing"), std::nullopt);  // nothing near: nothing to say
  ASSERT_EQ(sink->lines().size(), 1u);
  // The names are sorted, not in the order written: HotUpate comes before HotUpdate, and .TXT
  // before .txt. Unrelated.txt and the .bak file are not near enough to be listed.
  EXPECT_EQ(sink->lines()[0],
            u"note: resource `HotUpate` is absent: there is no resources/HotUpate.txt, but there "
            u"is resources/HotUpate, resources/HotUpate.TXT, resources/HotUpate.txt.txt, "
            u"resources/HotUpdate.txt (a resource named N is the file resources/N.txt)");
}

}  // namespace
}  // namespace tarn::engine
