// The entry index's text: what is written is read back the same, and anything else is refused
// with the line that is wrong.
#include "tarn/signing/entry_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::signing {
namespace {

// Gives a view into the caller's characters, not a copy, so the text must outlive the span. The
// literals passed below live for the whole run, and `text` in the first test is a named local.
std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Each size is the byte count of the content whose digest stands beside it: "Game.dll\n" has 9
// bytes. The names bring in a folder, a blank and characters beyond ASCII. This must stay above
// kGood, which is built from the first entry during static initialisation.
const std::vector<IndexedEntry> kEntries = {
    {"ModuleList", 9, digest(bytes_of("Game.dll\n"))},
    {"sub/Game dll.bytes", 0, digest(bytes_of(""))},
    {"\xc3\xa9t\xc3\xa9.dll", 3, digest(bytes_of("abc"))},
};

TEST(EntryIndex, WhatIsWrittenReadsBackTheSame) {
  const std::string text = entry_index_text(kEntries);
  EXPECT_TRUE(text.starts_with("# tarn entry index 1\n# 9 ModuleList\n")) << text;
  // The digest line is b2sum's: the digest of "abc" as `printf abc | b2sum` prints it.
  EXPECT_NE(
      text.find("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab"
                "792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923  \xc3\xa9t\xc3\xa9.dll\n"),
      std::string::npos)
      << text;
  std::string why;
  const auto parsed = parse_entry_index(bytes_of(text), &why);
  ASSERT_TRUE(parsed) << why;
  EXPECT_EQ(*parsed, kEntries);
  EXPECT_TRUE(parse_entry_index("# tarn entry index 1\n"));  // a bundle with no entries
}

struct Broken {
  // Names the case in gtest's output and serves as the test name's suffix, so it holds only
  // letters, digits and underscores.
  const char* label;
  std::string text;
  // A piece of the expected message, not all of it.
  const char* why;
};

// gtest calls this to print a parameter; without it a failure would show the object's raw bytes.
void PrintTo(const Broken& b, std::ostream* os) {
  *os << b.label;
}

class EntryIndexRefuses : public ::testing::TestWithParam<Broken> {};

TEST_P(EntryIndexRefuses, WithTheReason) {
  std::string why;
  EXPECT_FALSE(parse_entry_index(GetParam().text, &why));
  // Looking for the case's own reason catches a text that is refused for some other fault.
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

const std::string kGood = entry_index_text(std::vector{kEntries[0]});
// The search starts at size - 2 to pass over the final line feed and so stops at the one ending
// the size line. The first two lines take 21 + 15 characters, so the digest line starts at 36, and
// its first 128 characters are the hexadecimal digits.
const std::string kDigest = kGood.substr(kGood.rfind('\n', kGood.size() - 2) + 1, 128);

// Only the first occurrence changes, so "# 9 ModuleList" alters the size line and leaves the
// digest line as it was. When `from` does not occur, replace throws std::out_of_range rather than
// handing back the good text.
std::string with(const std::string& from, const std::string& to) {
  std::string text = kGood;
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Apart from the empty and oversized texts, the cases start from kGood and break one rule. Where
// only the name on the size line changes, the digest line no longer agrees either; the expected
// reason still concerns the name, so the name has to be judged first.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryIndexRefuses,
    ::testing::Values(
        Broken{"empty", "", "does not end with a line feed"},
        Broken{"no_final_line_feed", kGood.substr(0, kGood.size() - 1),
               "does not end with a line feed"},
        Broken{"another_header", with("index 1", "index 2"), "its first line is not"},
        Broken{"carriage_returns", with("\n# 9", "\r\n# 9"), "its first line is not"},
        Broken{"a_size_line_alone", kGood + "# 3 Other\n", "its last entry has no digest line"},
        Broken{"a_blank_line", kGood + "\n\n", "is not a size line"},
        Broken{"a_leading_zero", with("# 9 ", "# 09 "), "a size in bytes"},
        Broken{"a_signed_size", with("# 9 ", "# +9 "), "a size in bytes"},
        Broken{"a_size_past_64_bits", with("# 9 ", "# 99999999999999999999 "), "a size in bytes"},
        Broken{"upper_case_digits", with(kDigest, std::string(kDigest.size(), 'A')),
               "is not the entry's digest line"},
        Broken{"a_short_digest", with(kDigest, kDigest.substr(2)),
               "is not the entry's digest line"},
        Broken{"another_name_on_the_digest_line", with("  ModuleList", "  ModuleLisT"),
               "is not the entry's digest line"},
        Broken{"one_blank_before_the_name", with("  ModuleList", " *ModuleList"),
               "is not the entry's digest line"},
        Broken{"a_name_twice", kGood + kGood.substr(kGood.find('\n') + 1),
               "names an entry that an earlier line names"},
        Broken{"a_backslash", with("ModuleList\n" + kDigest, "Module\\List\n" + kDigest),
               "backslash"},
        Broken{"a_parent_part", with("# 9 ModuleList", "# 9 ../ModuleList"), "'..' part"},
        Broken{"an_absolute_name", with("# 9 ModuleList", "# 9 /ModuleList"), "starts with '/'"},
        Broken{"a_folder", with("# 9 ModuleList", "# 9 ModuleList/"), "ends with '/'"},
        Broken{"not_utf8", with("# 9 ModuleList", "# 9 Module\xff"), "not UTF-8"},
        Broken{"a_tab", with("# 9 ModuleList", "# 9 Module\tList"), "control character"},
        Broken{"too_large", std::string(kMaxEntryIndexBytes + 1, '\n'), "more than"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(EntryIndex, NamesThatCannotStandInOneAreNotWritten) {
  // A line feed inside the name would split its line in two.
  EXPECT_THROW(entry_index_text(std::vector{IndexedEntry{"a\nb", 0, {}}}), SigningError);
  EXPECT_THROW(entry_index_text(std::vector{IndexedEntry{"", 0, {}}}), SigningError);
  EXPECT_THROW(entry_index_text(std::vector{kEntries[0], kEntries[0]}), SigningError);
}

}  // namespace
}  // namespace tarn::signing
