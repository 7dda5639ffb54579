#pragma once

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tarn::reftype_test {

// ICU's root collation at secondary strength, compared string by string: the order that the
// registry's lists must be in, checked here without the generator's code.
class RootSecondary {
 public:
  RootSecondary() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    collator_->setStrength(icu::Collator::SECONDARY);
  }

  UCollationResult compare(const std::string& a, const std::string& b) const {
    UErrorCode status = U_ZERO_ERROR;
    const auto r = collator_->compareUTF8(a, b, status);
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    return r;
  }

  bool less(const std::string& a, const std::string& b) const { return compare(a, b) == UCOL_LESS; }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace tarn::reftype_test
