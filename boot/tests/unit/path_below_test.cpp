/*
 * Checks how path_below reduces a relative path to its plain form or refuses it. Each row pairs an
 * input with the expected path, or with none for a refusal, and the test body also holds the path
 * and the refusal to being exclusive.
 */
#include "path_below.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tarn/engine/text.h"

namespace tarn::boot {
namespace {

struct PathBelowCase {
  const char* label;
  engine::Text relative;
  // An empty text is an accepted result, distinct from none: "///" gives it.
  std::optional<engine::Text> plain;  // none: refused
};
void PrintTo(const PathBelowCase& c, std::ostream* os) {
  *os << c.label;
}

class PathBelowTable : public ::testing::TestWithParam<PathBelowCase> {};

TEST_P(PathBelowTable, PlainFormOrRefusal) {
  const PathBelowCase& c = GetParam();
  const PathBelow below = path_below(c.relative);
  EXPECT_EQ(below.path, c.plain);
  // A refusal is set exactly when there is no path, so callers may test either one.
  EXPECT_EQ(below.refusal == nullptr, c.plain.has_value());
  // The plain form is its own plain form.
  if (below.path) {
    EXPECT_EQ(path_below(*below.path).path, below.path);
  }
}

// Empty and "." components drop out, so "./a/./b/." becomes "a/b". A ".." component is refused
// even where it would stay inside, as in "a/b/..", but dots within a longer name are kept. The
// "nul" row passes its length because the literal would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathBelowTable,
    ::testing::Values(PathBelowCase{"empty", u"", u""}, PathBelowCase{"one", u"a", u"a"},
                      PathBelowCase{"nested", u"a/b", u"a/b"},
                      PathBelowCase{"trailingSeparator", u"a/", u"a"},
                      PathBelowCase{"leadingSeparator", u"/abs", u"abs"},
                      PathBelowCase{"emptyComponent", u"a//b", u"a/b"},
                      PathBelowCase{"dotComponents", u"./a/./b/.", u"a/b"},
                      PathBelowCase{"onlySeparators", u"///", u""},
                      PathBelowCase{"dotsInNames", u"...a/b..", u"...a/b.."},
                      PathBelowCase{"blanksKept", u" a /\n", u" a /\n"},
                      PathBelowCase{"dotDot", u"..", std::nullopt},
                      PathBelowCase{"dotDotBelow", u"a/../..", std::nullopt},
                      PathBelowCase{"dotDotThatStaysInside", u"a/b/..", std::nullopt},
                      PathBelowCase{"nul", engine::Text(u"a\0b", 3), std::nullopt},
                      PathBelowCase{"loneSurrogate", engine::Text(u"a") + char16_t{0xD800},
                                    std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace tarn::boot
