/*
 * Answers a suffix question by searching: ICU looks for the suffix throughout the text under the
 * default locale's collation, and a match that stops at the text's end settles the answer. The
 * collator gets its strength before the search is built on it and must outlive the search, which
 * borrows it. ICU failures leave as CultureError.
 */
#include "tarn/text/culture.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace tarn::text {

namespace {

icu::UnicodeString to_icu(TextView text) {
  return icu::UnicodeString(text.data(), static_cast<int32_t>(text.size()));
}

[[noreturn]] void raise(const char* what, UErrorCode status) {
  throw CultureError(std::string("culture-aware comparison: ") + what + ": " + u_errorName(status));
}

}  // namespace

bool culture_ends_with(TextView text, TextView suffix) {
  // ICU refuses an empty pattern or an empty text, so both are settled before a search exists.
  if (suffix.empty()) return true;
  if (text.empty()) return false;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status)) raise("cannot open a collator for the default locale", status);
  collator->setStrength(icu::Collator::TERTIARY);
  auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
  if (rules == nullptr)
    raise("the default locale's collator is not rule based", U_UNSUPPORTED_ERROR);

  const icu::UnicodeString haystack = to_icu(text);
  icu::StringSearch search(to_icu(suffix), haystack, rules, nullptr, status);
  if (U_FAILURE(status)) raise("cannot set up the search", status);
  // Overlapping matches are all visited, so a match that ends at the very end is not hidden
  // behind an earlier one.
  search.setAttribute(USEARCH_OVERLAP, USEARCH_ON, status);
  if (U_FAILURE(status)) raise("cannot set up the search", status);

  for (int32_t at = search.first(status); U_SUCCESS(status) && at != USEARCH_DONE;
       at = search.next(status)) {
    if (at + search.getMatchedLength() == haystack.length()) return true;
  }
  if (U_FAILURE(status)) raise("search failed", status);
  return false;
}

}  // namespace tarn::text
