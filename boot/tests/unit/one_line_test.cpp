/*
 * Runs one_line over a table of texts and byte limits, checking that the result is a single line
 * of valid, visible text within its bound. Each row gives the input, the limit and the exact line
 * expected, and the one test body also feeds the result back in to show that it is stable.
 */
#include "one_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace tarn::boot {
namespace {

struct OneLineCase {
  const char* label;
  std::string text;
  std::size_t max_bytes;
  std::string line;
};
// GoogleTest finds this by argument-dependent lookup, so a failing row prints its label, not its
// raw bytes.
void PrintTo(const OneLineCase& c, std::ostream* os) {
  *os << c.label;
}

class OneLine : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLine, EscapesAndBounds) {
  const OneLineCase& c = GetParam();
  const std::string line = one_line(c.text, c.max_bytes);
  EXPECT_EQ(line, c.line);
  // The cut mark "..." is written whole even when the limit is smaller, so the bound is never
  // below 3.
  EXPECT_LE(line.size(), std::max<std::size_t>(c.max_bytes, 3));
  // What it wrote holds nothing it escapes: a second pass changes nothing.
  EXPECT_EQ(one_line(line, c.max_bytes), line);
}

// The limit counts bytes after escaping, mark included. With limit 8 a cut leaves 5 bytes for
// text: "abc" plus the 4-byte \x1B would need 7, so the whole escape is dropped. A backslash
// already in the text stays as it is, which the second pass relies on.
INSTANTIATE_TEST_SUITE_P(
    Texts, OneLine,
    ::testing::Values(OneLineCase{"plain", "1.2.0 \"beta\" C:\\x", 100, "1.2.0 \"beta\" C:\\x"},
                      OneLineCase{"empty", "", 100, ""},
                      OneLineCase{"lineEnds", "a\nb\r\nc\td", 100, "a\\nb\\r\\nc\\td"},
                      OneLineCase{"controlBytes", std::string("\0\x01\x1b[0m\x7f", 7), 100,
                                  "\\x00\\x01\\x1B[0m\\x7F"},
                      OneLineCase{"invalidUtf8", "a\xff\xc3(\xe2\x82", 100,
                                  "a\\xFF\\xC3(\\xE2\\x82"},
                      OneLineCase{"overlongAndSurrogate", "\xc0\xaf\xed\xa0\x80", 100,
                                  "\\xC0\\xAF\\xED\\xA0\\x80"},
                      OneLineCase{"unicodeKept", "sp\u00e4ter \u6e38\u620f \U0001F600", 100,
                                  "sp\u00e4ter \u6e38\u620f \U0001F600"},
                      OneLineCase{"invisibleAndBreaking", "\ufeff0\u00a0\u200b\u2028\u2029\u0085",
                                  100, "\\uFEFF0\\u00A0\\u200B\\u2028\\u2029\\u0085"},
                      OneLineCase{"fitsExactly", std::string(10, 'x'), 10, std::string(10, 'x')},
                      OneLineCase{"longCutWithMark", std::string(1000, 'x'), 10, "xxxxxxx..."},
                      OneLineCase{"cutNeverSplitsAnEscape", "abc\x1bxyz", 8, "abc..."},
                      OneLineCase{"cutBeforeAnEscape", "abcd\nxyz", 8, "abcd..."},
                      OneLineCase{"cutNeverSplitsACharacter", "ab\u00e4\u00e4\u00e4", 6, "ab..."},
                      OneLineCase{"boundBelowTheMark", "abcdef", 1, "..."}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace tarn::boot
