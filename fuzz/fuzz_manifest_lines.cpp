// The module manifest as the boot reads it: a text resource decoded, then split into lines.
// Every line is free of line ends, the lines and their ends account for the whole text, and
// the reader stops.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tarn/engine/manifest_lines.h"
#include "tarn/engine/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarn::engine;
  const std::span<const std::byte> bytes(
      static_cast<const std::byte*>(static_cast<const void*>(data)), size);
  const Text text = decode_text(bytes);

  ManifestLines lines(text);
  std::size_t consumed = 0;
  std::size_t count = 0;
  while (const std::optional<Text> line = lines.next()) {
    if (line->find_first_of(u"\r\n") != Text::npos) __builtin_trap();
    // Each line is where the reader stands, and one line end of one or two units follows
    // unless it is the last.
    if (text.compare(consumed, line->size(), *line) != 0) __builtin_trap();
    consumed += line->size();
    if (consumed < text.size()) {
      const bool crlf =
          text[consumed] == u'\r' && consumed + 1 < text.size() && text[consumed + 1] == u'\n';
      consumed += crlf ? 2 : 1;
    }
    if (++count > text.size()) __builtin_trap();
  }
  if (consumed != text.size()) __builtin_trap();
  return 0;
}
