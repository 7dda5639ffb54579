// Text decoding: any bytes decode (byte-order mark or not) to well-formed text that survives
// the trip through UTF-8 unchanged; any code units, paired or not, encode to UTF-8.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tarn/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::text;
  const std::span<const std::byte> bytes(
      static_cast<const std::byte*>(static_cast<const void*>(data)), size);

  const Text decoded = decode_text(bytes);
  if (from_utf8(to_utf8(decoded)) != decoded) __builtin_trap();

  const std::string_view utf8(reinterpret_cast<const char*>(data), size);
  const Text from_bytes = from_utf8(utf8);
  if (from_utf8(to_utf8(from_bytes)) != from_bytes) __builtin_trap();

  // The same bytes taken as UTF-16 code units, unpaired surrogates and all.
  Text units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  (void)to_utf8(units);
  return 0;
}
