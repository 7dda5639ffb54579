#pragma once

#include <unicode/uversion.h>

#include <memory>
#include <string>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace tarn::reftype_gen {

// The order of the registry's lists: ICU's root collation at secondary strength. Letters
// compare without regard to case; punctuation is not ignorable and sorts before digits,
// digits before letters.
class NameOrder {
 public:
  NameOrder();
  ~NameOrder();
  NameOrder(const NameOrder&) = delete;
  NameOrder& operator=(const NameOrder&) = delete;

  // A byte string whose plain comparison is the collation's order; equal keys mean names
  // that the collation cannot tell apart.
  std::string key(const std::string& utf8_name) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace tarn::reftype_gen
