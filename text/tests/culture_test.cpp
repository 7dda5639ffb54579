/*
 * Runs culture_ends_with over a table of text and suffix pairs with the process's default locale
 * set to US English. Each row carries its expected answer and a label, which serves both as the
 * test's name and as its printed form.
 */
#include "tarn/text/culture.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <ostream>
#include <string>

namespace tarn::text {
namespace {

// Rows are filled by position: label, text, suffix, then the expected answer.
struct SuffixCase {
  const char* label;
  Text text;
  Text suffix;
  bool ends_with;
};

// Test names show the label, not the bytes.
void PrintTo(const SuffixCase& c, std::ostream* os) {
  *os << c.label;
}

class CultureSuffixTable : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(CultureSuffixTable, UnderEnglish) {
  UErrorCode status = U_ZERO_ERROR;
  // culture_ends_with reads the default locale on every call, so without this line the results
  // would depend on the machine's settings.
  icu::Locale::setDefault(icu::Locale("en", "US"), status);
  // Stops the case here, because a comparison under some other locale would prove nothing about
  // these rows.
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(culture_ends_with(GetParam().text, GetParam().suffix), GetParam().ends_with);
}

// Labels become test names, so they must be unique and hold only letters, digits or underscores.
// In notAtEnd the match covers units 3 to 17 of 19, and 3 + 15 = 18 falls short of the end. In
// softHyphenInside the match takes in the hyphen, so 3 + 16 = 19 reaches it.
INSTANTIATE_TEST_SUITE_P(
    BootAot, CultureSuffixTable,
    ::testing::Values(
        SuffixCase{"exact", u"/d/persistent_data", u"persistent_data", true},
        SuffixCase{"whole", u"persistent_data", u"persistent_data", true},
        SuffixCase{"longerName", u"/d/old_persistent_data", u"persistent_data", true},
        SuffixCase{"caseDiffers", u"/d/Persistent_Data", u"persistent_data", false},
        SuffixCase{"notAtEnd", u"/d/persistent_data2", u"persistent_data", false},
        SuffixCase{"inTheMiddle", u"/persistent_data/x", u"persistent_data", false},
        SuffixCase{"shorterText", u"data", u"persistent_data", false},
        SuffixCase{"emptyText", u"", u"persistent_data", false},
        SuffixCase{"underscoreCounts", u"/d/persistentdata", u"persistent_data", false},
        SuffixCase{"twice", u"persistent_datapersistent_data", u"persistent_data", true},
        SuffixCase{"simRoot", u"/home/files/PersistentDataSim", u"PersistentDataSim", true},
        SuffixCase{"simRootLower", u"/home/files/persistentdatasim", u"PersistentDataSim", false},
        // Culture-aware, not code units: an ignorable soft hyphen inside does not matter,
        // and a precomposed letter matches its decomposed form.
        SuffixCase{"softHyphenInside", u"/d/persistent_\u00ADdata", u"persistent_data", true},
        SuffixCase{"canonicalEquivalent", u"/d/caf\u00e9", u"cafe\u0301", true},
        // An accent on the last letter makes it another letter.
        SuffixCase{"accentOnLast", u"/d/persistent_dat\u00e1", u"persistent_data", false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace tarn::text
