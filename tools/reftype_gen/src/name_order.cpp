#include "name_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

#include "catalogue_error.h"

namespace tarn::reftype_gen {

NameOrder::NameOrder() {
  UErrorCode status = U_ZERO_ERROR;
  collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !collator_) {
    throw CatalogueError(std::string("cannot create ICU's root collator: ") + u_errorName(status));
  }
  collator_->setStrength(icu::Collator::SECONDARY);
  // Root's default already keeps punctuation significant; set it so that no default can move.
  collator_->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  if (U_FAILURE(status)) {
    throw CatalogueError(std::string("cannot configure ICU's root collator: ") +
                         u_errorName(status));
  }
}

NameOrder::~NameOrder() = default;

std::string NameOrder::key(const std::string& utf8_name) const {
  const auto text = icu::UnicodeString::fromUTF8(utf8_name);
  std::vector<uint8_t> buffer(64);
  int32_t n = collator_->getSortKey(text, buffer.data(), static_cast<int32_t>(buffer.size()));
  if (n > static_cast<int32_t>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(n));
    n = collator_->getSortKey(text, buffer.data(), n);
  }
  // The key ends in a NUL that adds nothing to comparisons.
  return std::string(buffer.begin(), buffer.begin() + (n > 0 ? n - 1 : 0));
}

}  // namespace tarn::reftype_gen
