// Outside text on one line, and paths below the data directory: any bytes give a line that
// holds no control byte, is well-formed UTF-8, keeps its bound and comes out of a second pass
// unchanged; any code units give a plain path with no empty, "." or ".." part, or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "one_line.h"
#include "path_below.h"
#include "tarn/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn;
  if (size == 0) return 0;
  // The first byte is the bound; the rest is the text.
  const std::size_t bound = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string line = boot::one_line(text, bound);
  if (line.size() > (bound < 3 ? 3 : bound)) __builtin_trap();
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) __builtin_trap();
  }
  if (text::to_utf8(text::from_utf8(line)) != line) __builtin_trap();
  if (boot::one_line(line, bound) != line) __builtin_trap();

  // The same bytes taken as UTF-16 code units, unpaired surrogates and all.
  text::Text units((size - 1) / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  }
  const boot::PathBelow below = boot::path_below(units);
  if (below.path.has_value() == (below.refusal != nullptr)) __builtin_trap();
  if (below.path) {
    const text::Text& plain = *below.path;
    if (!plain.empty() && (plain.front() == u'/' || plain.back() == u'/')) __builtin_trap();
    if (plain.find(u"//") != text::Text::npos) __builtin_trap();
    const text::Text framed = u"/" + plain + u"/";
    if (framed.find(u"/./") != text::Text::npos || framed.find(u"/../") != text::Text::npos) {
      __builtin_trap();
    }
    if (boot::path_below(plain).path != below.path) __builtin_trap();
  }
  return 0;
}
