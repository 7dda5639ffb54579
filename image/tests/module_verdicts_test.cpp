// The verdicts a code-bundle packer records: written and read back unchanged, every text that
// is not exactly the format refused with the line and the reason (never a crash), and a
// verdict that holds only for the very name, size, CRC-32 and check it records.
#include "tarn/image/module_verdicts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tarn/image/image.h"

namespace tarn::image {
namespace {

using namespace std::string_literals;

// Copies the check into a std::string, so that it can be joined with + and assigned to
// `ModuleVerdicts::check`.
std::string id() {
  return std::string(check_id());
}

// A well-formed text of this build's check with the given pass lines.
std::string verdicts_text(std::string_view pass_lines) {
  return "tarn module verdicts 1\ncheck " + id() + "\n" + std::string(pass_lines);
}

TEST(CheckId, IsSixtyFourLowerCaseHexDigits) {
  const std::string_view check = check_id();
  // Fatal, since checking the characters of an id of the wrong length would say little.
  ASSERT_EQ(check.size(), 64u);
  for (const char c : check) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

TEST(ModuleVerdicts, FormatThenParseGivesTheSameVerdicts) {
  ModuleVerdicts verdicts;
  verdicts.check = id();
  // Values at the edges of the format: sizes 0 and UINT64_MAX, CRCs of all zero bits and all one
  // bits, a name with spaces and one with UTF-8 bytes outside ASCII.
  verdicts.passed = {
      {"Main.dll.bytes", {12800, 0x1a2b3c4d}},
      {"A name with spaces.dll", {1, 0}},
      {"Zero.dll", {0, 0xffffffff}},
      {"Caf\xc3\xa9.dll", {UINT64_MAX, 0x00000001}},
  };
  const std::string text = format_verdicts(verdicts);
  EXPECT_TRUE(text.starts_with("tarn module verdicts 1\ncheck " + id() + "\n")) << text;
  // Sizes are plain decimal and CRCs always eight lower-case digits, so a CRC of 1 is written
  // 00000001. Each line is searched for by itself, which leaves the order of the lines open.
  EXPECT_NE(text.find("pass 12800 1a2b3c4d Main.dll.bytes\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pass 0 ffffffff Zero.dll\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pass 1 00000000 A name with spaces.dll\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pass 18446744073709551615 00000001 Caf\xc3\xa9.dll\n"), std::string::npos)
      << text;

  std::string why_not;
  const auto parsed = parse_verdicts(text, why_not);
  ASSERT_TRUE(parsed) << why_not;
  EXPECT_EQ(parsed->check, verdicts.check);
  ASSERT_EQ(parsed->passed.size(), verdicts.passed.size());
  // Equal sizes were asserted above, so finding every original name also rules out extra ones.
  // `contains` is asserted first because `at` throws on a missing name.
  for (const auto& [name, checked] : verdicts.passed) {
    ASSERT_TRUE(parsed->passed.contains(name)) << name;
    EXPECT_EQ(parsed->passed.at(name).size, checked.size) << name;
    EXPECT_EQ(parsed->passed.at(name).crc32, checked.crc32) << name;
  }
  // Formatting what was parsed must give the same bytes, so a second round trip changes nothing.
  EXPECT_EQ(format_verdicts(*parsed), text);
}

// The smallest valid text is the two leading lines alone. It is accepted on the way in and is also
// what an empty set of verdicts is written as.
TEST(ModuleVerdicts, NoPassLinesIsValid) {
  std::string why_not;
  const auto parsed = parse_verdicts(verdicts_text(""), why_not);
  ASSERT_TRUE(parsed) << why_not;
  EXPECT_TRUE(parsed->passed.empty());
  ModuleVerdicts none;
  none.check = id();
  EXPECT_EQ(format_verdicts(none), verdicts_text(""));
}

// One text that must be refused. The label becomes part of the test's name, so it has to be unique
// and made only of characters gtest accepts there.
struct Malformed {
  const char* label;
  std::string text;
  std::string reason;  // a part of why_not, with its line
};

// gtest finds this by argument-dependent lookup and uses it to print a parameter. Without it the
// parameter would be shown as a dump of its raw bytes.
void PrintTo(const Malformed& c, std::ostream* out) {
  *out << c.label;
}

class Refused : public ::testing::TestWithParam<Malformed> {};

TEST_P(Refused, WithTheLineAndTheReason) {
  const Malformed& c = GetParam();
  std::string why_not;
  const auto parsed = parse_verdicts(c.text, why_not);
  EXPECT_FALSE(parsed) << "parsed: " << c.text;
  EXPECT_NE(why_not.find(c.reason), std::string::npos) << why_not;
}

// A well-formed check value, so a case that uses it is refused for its other fault alone.
const std::string kHex64 = std::string(64, 'a');
constexpr const char* kBadPass = "is not \"pass SIZE CRC-32 NAME\"";
constexpr const char* kBadCheck = "is not \"check\" and 64 lower-case hex digits";

INSTANTIATE_TEST_SUITE_P(
    ModuleVerdicts, Refused,
    ::testing::Values(
        Malformed{"empty", "", "it ends before its \"check\" line"},
        Malformed{"headingOnly", "tarn module verdicts 1\n", "it ends before its \"check\" line"},
        Malformed{"otherVersion", "tarn module verdicts 2\ncheck " + kHex64 + "\n",
                  "line 1: is not \"tarn module verdicts 1\""},
        Malformed{"headingWithCr", "tarn module verdicts 1\r\ncheck " + kHex64 + "\n", "line 1: "},
        Malformed{"headingWithSpace", "tarn module verdicts 1 \ncheck " + kHex64 + "\n",
                  "line 1: "},
        Malformed{"markBeforeHeading", "\xEF\xBB\xBFtarn module verdicts 1\ncheck " + kHex64 + "\n",
                  "line 1: "},
        Malformed{"noCheckLine", "tarn module verdicts 1\npass 1 00000000 A.dll\n",
                  std::string("line 2: ") + kBadCheck},
        Malformed{"shortId", "tarn module verdicts 1\ncheck " + std::string(63, 'a') + "\n",
                  "line 2: "},
        Malformed{"longId", "tarn module verdicts 1\ncheck " + std::string(65, 'a') + "\n",
                  "line 2: "},
        Malformed{"upperCaseId", "tarn module verdicts 1\ncheck " + std::string(64, 'A') + "\n",
                  "line 2: "},
        Malformed{"notHexId", "tarn module verdicts 1\ncheck " + std::string(64, 'g') + "\n",
                  "line 2: "},
        Malformed{"idWithCr", "tarn module verdicts 1\ncheck " + kHex64 + "\r\n", "line 2: "},
        Malformed{"checkWord", "tarn module verdicts 1\nCheck " + kHex64 + "\n", "line 2: "},
        Malformed{"checkLineEmpty", "tarn module verdicts 1\n\n", "line 2: "},
        Malformed{"noFinalLineFeed", "tarn module verdicts 1\ncheck " + kHex64,
                  "line 2 has no line feed at its end"},
        Malformed{"passWithoutFinalLineFeed", verdicts_text("pass 1 00000000 A.dll"),
                  "line 3 has no line feed at its end"},
        Malformed{"emptyLine", verdicts_text("\n"), std::string("line 3: ") + kBadPass},
        Malformed{"otherWord", verdicts_text("fail 1 00000000 A.dll\n"), "line 3: "},
        Malformed{"passOnly", verdicts_text("pass\n"), "line 3: "},
        Malformed{"passNoFields", verdicts_text("pass \n"), "line 3: "},
        Malformed{"noName", verdicts_text("pass 1 00000000\n"), "line 3: "},
        Malformed{"emptyName", verdicts_text("pass 1 00000000 \n"), "line 3: "},
        Malformed{"noCrc", verdicts_text("pass 1 A.dll\n"), "line 3: "},
        Malformed{"crcSevenDigits", verdicts_text("pass 1 0000000 A.dll\n"), "line 3: "},
        Malformed{"crcNineDigits", verdicts_text("pass 1 000000000 A.dll\n"), "line 3: "},
        Malformed{"crcUpperCase", verdicts_text("pass 1 0000ABCD A.dll\n"), "line 3: "},
        Malformed{"crcWithPrefix", verdicts_text("pass 1 0x00abcd A.dll\n"), "line 3: "},
        Malformed{"crcWithSign", verdicts_text("pass 1 -0000001 A.dll\n"), "line 3: "},
        Malformed{"sizeWithPlus", verdicts_text("pass +1 00000000 A.dll\n"), "line 3: "},
        Malformed{"sizeWithMinus", verdicts_text("pass -1 00000000 A.dll\n"), "line 3: "},
        Malformed{"sizeLeadingZero", verdicts_text("pass 01 00000000 A.dll\n"), "line 3: "},
        Malformed{"sizeHex", verdicts_text("pass 1f 00000000 A.dll\n"), "line 3: "},
        Malformed{"sizeOverflows", verdicts_text("pass 18446744073709551616 00000000 A.dll\n"),
                  "line 3: "},
        Malformed{"twoSpaces", verdicts_text("pass  1 00000000 A.dll\n"), "line 3: "},
        Malformed{"spaceBeforePass", verdicts_text(" pass 1 00000000 A.dll\n"), "line 3: "},
        Malformed{"tabForSpace", verdicts_text("pass\t1 00000000 A.dll\n"), "line 3: "},
        Malformed{"nameTwice",
                  verdicts_text("pass 1 00000000 A.dll\npass 2 00000001 B.dll\n"
                                "pass 1 00000000 A.dll\n"),
                  "line 5: names an entry named before"},
        Malformed{"nulInHeading", "tarn module\0verdicts 1\n"s, "line 1: "},
        Malformed{"nulInSize", verdicts_text("pass 1\0 00000000 A.dll\n"s), "line 3: "},
        Malformed{"hugeLineWithoutEnd",
                  verdicts_text("pass 1 00000000 " + std::string(1 << 22, 'x')),
                  "line 3 has no line feed"},
        Malformed{"hugeSize", verdicts_text("pass " + std::string(4096, '9') + " 00000000 A.dll\n"),
                  "line 3: "},
        Malformed{"badLineAfterManyGoodOnes",
                  [] {
                    std::string lines;
                    for (int i = 0; i < 20000; ++i) {
                      // The names must differ, or the second line would already be refused as a
                      // repeated entry. With two leading lines and 20000 good ones, the bad line
                      // is number 20003.
                      lines += "pass 1 00000000 M" + std::to_string(i) + ".dll\n";
                    }
                    return verdicts_text(lines + "pass\n");
                  }(),
                  "line 20003: "}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Names are the rest of the line, byte for byte: a NUL or a CR belongs to the name, and such a
// name matches no entry the boot looks up by a manifest line.
TEST(ModuleVerdicts, NameIsTheRestOfTheLineByteForByte) {
  std::string why_not;
  // The s suffix keeps the NUL and all that follows it. Only the line feed ends a line, so the CR
  // before the last one stays in the second name.
  const auto parsed = parse_verdicts(
      verdicts_text("pass 1 00000000 A\0B.dll\npass 2 00000000 C.dll\r\n"s), why_not);
  ASSERT_TRUE(parsed) << why_not;
  EXPECT_TRUE(parsed->passed.contains("A\0B.dll"s));
  EXPECT_TRUE(parsed->passed.contains("C.dll\r"));
  // These are the names that would match if the text were cut at the NUL or the CR were dropped.
  // Size and CRC are the recorded ones, so the name alone decides.
  EXPECT_FALSE(parsed->vouches_for("A", 1, 0));
  EXPECT_FALSE(parsed->vouches_for("C.dll", 2, 0));
}

TEST(ModuleVerdicts, VouchesOnlyForTheRecordedNameSizeCrcAndCheck) {
  std::string why_not;
  const auto parsed = parse_verdicts(
      verdicts_text("pass 12800 1a2b3c4d Main.dll\npass 7 00000000 Other.dll\n"), why_not);
  ASSERT_TRUE(parsed) << why_not;
  // The recorded values are accepted first, which shows that the refusals below come from the
  // changed field and not from the text or the check.
  EXPECT_TRUE(parsed->vouches_for("Main.dll", 12800, 0x1a2b3c4d));
  EXPECT_TRUE(parsed->vouches_for("Other.dll", 7, 0));

  struct Mismatch {
    const char* what;
    std::string name;
    std::uint64_t size;
    std::uint32_t crc;
  };
  // Nearly every row changes a single field of the Main.dll record. Adding 2^32 to the size leaves
  // its low 32 bits at 12800, so a comparison narrowed to 32 bits would wrongly match. The last
  // row takes the size and CRC recorded for Other.dll, which must not count for Main.dll.
  const Mismatch mismatches[] = {
      {"another name", "Main2.dll", 12800, 0x1a2b3c4d},
      {"name in another case", "main.dll", 12800, 0x1a2b3c4d},
      {"name with a suffix", "Main.dll.bytes", 12800, 0x1a2b3c4d},
      {"empty name", "", 12800, 0x1a2b3c4d},
      {"one byte more", "Main.dll", 12801, 0x1a2b3c4d},
      {"one byte less", "Main.dll", 12799, 0x1a2b3c4d},
      {"size past 32 bits", "Main.dll", 12800 + (std::uint64_t{1} << 32), 0x1a2b3c4d},
      {"crc one bit off", "Main.dll", 12800, 0x1a2b3c4c},
      {"another module's size and crc", "Main.dll", 7, 0},
  };
  for (const Mismatch& m : mismatches) {
    EXPECT_FALSE(parsed->vouches_for(m.name, m.size, m.crc)) << m.what;
  }

  // Verdicts of another build's check stand for nothing, whatever they record.
  ModuleVerdicts other = *parsed;
  other.check = std::string(64, '0');
  EXPECT_FALSE(other.vouches_for("Main.dll", 12800, 0x1a2b3c4d));
  // A missing check is refused as well; it does not act as a wildcard.
  other.check.clear();
  EXPECT_FALSE(other.vouches_for("Main.dll", 12800, 0x1a2b3c4d));
}

}  // namespace
}  // namespace tarn::image
