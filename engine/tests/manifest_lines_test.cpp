/*
 * Checks how ManifestLines cuts a text into lines. A table pairs each text with the exact lines
 * expected, and one parameterized test drains a reader per row and compares; a separate test calls
 * next() by hand. The end of the text shows as nullopt from next(), so an empty line and the end
 * stay distinct.
 */
#include "tarn/engine/manifest_lines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarn::engine {
namespace {

struct LinesCase {
  // Also becomes the gtest name of the case, so it holds letters and digits only and no two rows
  // share one.
  const char* label;
  engine::Text text;
  std::vector<engine::Text> lines;
};

// Test names show the label, not the bytes.
void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.label;
}

class ManifestLinesTable : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ManifestLinesTable, SplitsAsTheManifestFormatSays) {
  ManifestLines reader(GetParam().text);
  // Drained into a vector first, so a wrong count of lines fails the comparison as well as a wrong
  // line.
  std::vector<engine::Text> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(reader.next(), std::nullopt);  // stays used up
}

INSTANTIATE_TEST_SUITE_P(
    Manifest, ManifestLinesTable,
    ::testing::Values(LinesCase{"empty", u"", {}}, LinesCase{"lf", u"A\nB\n", {u"A", u"B"}},
                      LinesCase{"crlf", u"A\r\nB\r\n", {u"A", u"B"}},
                      LinesCase{"cr", u"A\rB\r", {u"A", u"B"}},
                      LinesCase{"lastLineWithoutEnd", u"A\nB", {u"A", u"B"}},
                      LinesCase{"mixed", u"A\rB\nC\r\nD", {u"A", u"B", u"C", u"D"}},
                      LinesCase{"lineEndOnly", u"\n", {u""}},
                      LinesCase{"emptyLineBetween", u"A\n\nB\n", {u"A", u"", u"B"}},
                      // LF then CR is two line ends, so an empty line between.
                      LinesCase{"lfCr", u"A\n\rB", {u"A", u"", u"B"}},
                      LinesCase{"crCrLf", u"A\r\r\nB", {u"A", u"", u"B"}},
                      LinesCase{"nothingTrimmed", u" A \t\nB ", {u" A \t", u"B "}},
                      LinesCase{
                          "otherBreaksAreText", u"A\u2028B\u0085C\fD", {u"A\u2028B\u0085C\fD"}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// "C" has no line end after it and still comes out as a line before nullopt.
TEST(ManifestLines, ReadsOnlyAsAskedFor) {
  const engine::Text text = u"A\nB\nC";
  ManifestLines reader(text);
  EXPECT_EQ(reader.next(), engine::Text(u"A"));
  EXPECT_EQ(reader.next(), engine::Text(u"B"));
  EXPECT_EQ(reader.next(), engine::Text(u"C"));
  EXPECT_EQ(reader.next(), std::nullopt);
}

}  // namespace
}  // namespace tarn::engine
