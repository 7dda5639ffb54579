/*
 * Checks how a file name is joined to the write root's prefix and reduced to a plain path relative
 * to the data directory, or refused with no path at all.
 */
#include "write_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tarn/engine/text.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::boot {
namespace {

struct RelativeCase {
  const char* label;
  engine::Text prefix;
  engine::Text file;
  std::optional<std::string> relative;  // none: refused, or the write root itself
};
// Lets GoogleTest show the label when a case fails.
void PrintTo(const RelativeCase& c, std::ostream* os) {
  *os << c.label;
}

class WriteRootRelative : public ::testing::TestWithParam<RelativeCase> {};

// One rule for every path under the write root: joined to the prefix, in its plain form, and
// never leaving the data directory.
TEST_P(WriteRootRelative, PlainFormBelowTheDataDirectoryOrNone) {
  const RelativeCase& c = GetParam();
  const test_support::TempDir temp;
  const files::FileTree data(temp.path());
  // The prefix directory is never created in the temporary directory, so the answer must not
  // depend on the path existing.
  const WriteRoot root(data, c.prefix);
  EXPECT_EQ(root.relative(c.file), c.relative);
}

// Empty and "." parts are dropped, so "./a/./b.dll" under "game" gives "game/a/b.dll". A ".." part
// is refused even where it would end inside: "other/../b.dll" has none. The NUL case passes the
// length 3, as the text would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Names, WriteRootRelative,
    ::testing::Values(
        RelativeCase{"inTheDataDirectory", u"", u"code.bundle", "code.bundle"},
        RelativeCase{"inTheWriteRoot", u"game/saves", u"code.bundle", "game/saves/code.bundle"},
        RelativeCase{"doubledSeparators", u"game", u"a//b.dll", "game/a/b.dll"},
        RelativeCase{"leadingSeparator", u"game", u"/b.dll", "game/b.dll"},
        RelativeCase{"dotParts", u"game", u"./a/./b.dll", "game/a/b.dll"},
        RelativeCase{"upAndBack", u"game", u"other/../b.dll", std::nullopt},
        RelativeCase{"outOfTheDataDirectory", u"", u"../../outside/b.dll", std::nullopt},
        RelativeCase{"nul", u"game", engine::Text(u"a\0b", 3), std::nullopt},
        RelativeCase{"theDataDirectoryItself", u"", u"", std::nullopt},
        RelativeCase{"theWriteRootItself", u"game", u"", "game"}),
    [](const ::testing::TestParamInfo<RelativeCase>& param_info) {
      return param_info.param.label;
    });

}  // namespace
}  // namespace tarn::boot
