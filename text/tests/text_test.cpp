/*
 * Checks the conversions against literal bytes and code units. A table drives decode_text through
 * marks, byte orders and malformed input, and separate tests cover line ends, input longer than
 * the converters' internal buffers, and to_utf8 and from_utf8 on their own. Malformed input is
 * expected to give replacement characters and never an exception.
 */
#include "tarn/text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/test_support/temp_dir.h"

namespace tarn::text {
namespace {

using test_support::bytes_of;

// Complements the imported overload: cases can list zero bytes and values above 0x7F as plain
// numbers. The cast is needed because an int does not convert to std::byte by itself.
std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// `name` ends up in the test's name, so it must be unique in the table and hold only letters,
// digits or underscores.
struct DecodeCase {
  const char* name;
  std::vector<std::byte> input;
  Text expected;
};

// Without this, GoogleTest would describe a failing parameter by dumping the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeText : public testing::TestWithParam<DecodeCase> {};

// The number of replacements is part of the expectation. ED A0 80 gives three, one per byte,
// because UTF-8 does not allow a surrogate to be encoded; the out-of-range UTF-32 unit 00 11 00 00
// gives one for all four bytes.
TEST_P(DecodeText, DecodesAsExpected) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_text(c.input), c.expected);
}

// U+1D11E (musical G clef) is outside the basic plane: a surrogate pair in UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeText,
    testing::Values(
        DecodeCase{"Utf8Plain", bytes_of("h\xC3\xA9llo \xE2\x82\xAC"), u"h\u00E9llo \u20AC"},
        DecodeCase{"Utf8MarkDropped",
                   bytes_of("\xEF\xBB\xBF"
                            "1.0.3"),
                   u"1.0.3"},
        DecodeCase{"Utf8SecondMarkKept",
                   bytes_of("\xEF\xBB\xBF\xEF\xBB\xBF"
                            "A"),
                   u"\uFEFFA"},
        DecodeCase{"Utf16Le",
                   bytes_of({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20, 0x34, 0xD8, 0x1E, 0xDD}),
                   u"A\u20AC\U0001D11E"},
        DecodeCase{"Utf16Be",
                   bytes_of({0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC, 0xD8, 0x34, 0xDD, 0x1E}),
                   u"A\u20AC\U0001D11E"},
        DecodeCase{
            "Utf32Le",
            bytes_of({0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x1E, 0xD1, 0x01, 0x00}),
            u"A\U0001D11E"},
        DecodeCase{
            "Utf32Be",
            bytes_of({0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00, 0x41, 0x00, 0x01, 0xD1, 0x1E}),
            u"A\U0001D11E"},
        // FF FE 00 00 is UTF-32 LE's mark; FF FE followed by "A\0" is UTF-16 LE.
        DecodeCase{"Utf16LeNotMistakenForUtf32", bytes_of({0xFF, 0xFE, 0x41, 0x00}), u"A"},
        DecodeCase{"NoMarkMeansUtf8", bytes_of({0x41, 0x00}), Text(u"A\0", 2)},
        DecodeCase{"InvalidUtf8Byte",
                   bytes_of("a\xFF"
                            "b"),
                   u"a\uFFFDb"},
        DecodeCase{"TruncatedUtf8AtEnd", bytes_of("a\xE2\x82"), u"a\uFFFD"},
        DecodeCase{"Utf8EncodedSurrogate",
                   bytes_of("\xED\xA0\x80"
                            "z"),
                   u"\uFFFD\uFFFD\uFFFDz"},
        DecodeCase{"Utf16OddTrailingByte", bytes_of({0xFF, 0xFE, 0x41, 0x00, 0x42}), u"A\uFFFD"},
        DecodeCase{"Utf16LoneHighSurrogate", bytes_of({0xFF, 0xFE, 0x34, 0xD8, 0x41, 0x00}),
                   u"\uFFFDA"},
        DecodeCase{"Utf16LoneLowSurrogate", bytes_of({0xFE, 0xFF, 0xDD, 0x1E}), u"\uFFFD"},
        DecodeCase{"Utf32TruncatedUnit",
                   bytes_of({0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}),
                   u"A\uFFFD"},
        DecodeCase{"Utf32OutOfRange", bytes_of({0x00, 0x00, 0xFE, 0xFF, 0x00, 0x11, 0x00, 0x00}),
                   u"\uFFFD"},
        DecodeCase{"Utf32Surrogate", bytes_of({0xFF, 0xFE, 0x00, 0x00, 0x00, 0xD8, 0x00, 0x00}),
                   u"\uFFFD"},
        DecodeCase{"Empty", bytes_of(""), u""},
        DecodeCase{"OnlyAMark", bytes_of({0xFE, 0xFF}), u""},
        DecodeCase{"LineEndKept", bytes_of("0\n"), u"0\n"},
        DecodeCase{"NothingTrimmed", bytes_of(" \t1.0\r\n "), u" \t1.0\r\n "}),
    [](const testing::TestParamInfo<DecodeCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Guards against trimming: a text resource that ends in a newline must not compare equal to the
// same text without it.
TEST(DecodeText, LineEndCountsAsACodeUnit) {
  Text text = decode_text(bytes_of("0\n"));
  ASSERT_EQ(text.size(), 2u);
  EXPECT_NE(text, u"0");
}

TEST(DecodeText, LongInputAcrossInternalChunks) {
  // Surrogate pairs land on every possible chunk boundary.
  std::string utf8 = "x";
  // The leading "x" puts the pairs at odd offsets. One then occupies units 4095 and 4096 and
  // straddles the 4096-unit chunk; in UTF-8 the 8192-byte chunk ends after three of a character's
  // four bytes. Without it no character would be split.
  Text expected = u"x";
  // Gives 1 + 2 * 5000 = 10001 units and 1 + 4 * 5000 = 20001 bytes, so either direction needs
  // three passes of its loop.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "\xF0\x9D\x84\x9E";
    expected += u"\U0001D11E";
  }
  EXPECT_EQ(decode_text(bytes_of(utf8)), expected);
  EXPECT_EQ(from_utf8(utf8), expected);
  EXPECT_EQ(to_utf8(expected), utf8);
}

TEST(Utf8Conversion, RoundTripsEveryPlane) {
  // Covers each UTF-8 length from one to four bytes and ends with the highest code point: 7 code
  // units become 1 + 2 + 3 + 4 + 4 = 14 bytes.
  const Text text = u"a\u00E9\u20AC\U0001D11E\U0010FFFF";
  EXPECT_EQ(to_utf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF");
  EXPECT_EQ(from_utf8(to_utf8(text)), text);
}

TEST(Utf8Conversion, UnpairedSurrogatesBecomeReplacementCharacter) {
  EXPECT_EQ(to_utf8(Text(u"a") + char16_t{0xD834} + u"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8(Text(u"a") + char16_t{0xDD1E}), "a\xEF\xBF\xBD");
  // A lead at the very end is an incomplete pair, which the converter replaces only because the
  // input is flushed.
  EXPECT_EQ(to_utf8(Text(1, char16_t{0xD834})), "\xEF\xBF\xBD");
}

TEST(Utf8Conversion, InvalidUtf8BecomesReplacementCharacter) {
  // 0x80 is a continuation byte with no lead before it. The literal is split because "b" would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(from_utf8("a\x80"
                      "b"),
            u"a\uFFFDb");
  EXPECT_EQ(from_utf8("\xC3"), u"\uFFFD");
  // NUL is ordinary text and must come through. The explicit length is needed, since a view built
  // from the bare literal would stop at the NUL and be empty.
  EXPECT_EQ(from_utf8(std::string_view("\0", 1)), Text(1, u'\0'));
  EXPECT_EQ(from_utf8(""), u"");
  EXPECT_EQ(to_utf8(u""), "");
}

}  // namespace
}  // namespace tarn::text
