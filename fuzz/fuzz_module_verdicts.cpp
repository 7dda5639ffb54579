// A code bundle's ModuleVerdicts entry as the boot reads it: parsed, or refused with a reason;
// what parses is written back to a text that parses to the same verdicts, and vouches for each
// recorded entry exactly when it names this build's check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarn/image/image.h"
#include "tarn/image/module_verdicts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::image;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why_not;
  const auto verdicts = parse_verdicts(text, why_not);
  if (!verdicts) {
    if (why_not.empty()) __builtin_trap();
    return 0;
  }
  const std::string written = format_verdicts(*verdicts);
  const auto again = parse_verdicts(written, why_not);
  if (!again || again->check != verdicts->check || again->passed.size() != verdicts->passed.size())
    __builtin_trap();
  if (format_verdicts(*again) != written) __builtin_trap();
  for (const auto& [name, checked] : verdicts->passed) {
    const auto found = again->passed.find(name);
    if (found == again->passed.end() || found->second.size != checked.size ||
        found->second.crc32 != checked.crc32) {
      __builtin_trap();
    }
    if (verdicts->vouches_for(name, checked.size, checked.crc32) !=
        (verdicts->check == check_id())) {
      __builtin_trap();
    }
    if (verdicts->vouches_for(name, checked.size, checked.crc32 ^ 1u)) __builtin_trap();
  }
  return 0;
}
