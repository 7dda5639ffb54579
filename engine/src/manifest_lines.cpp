/*
 * Splits a text into lines, one per call, with pos_ marking where the next begins.
 */
#include "tarn/engine/manifest_lines.h"

namespace tarn::engine {

std::optional<Text> ManifestLines::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t start = pos_;
  const std::size_t end = text_.find_first_of(u"\r\n", start);
  if (end == TextView::npos) {
    pos_ = text_.size();
    return Text(text_.substr(start));
  }
  pos_ = end + 1;
  // CRLF is one ending: in "a\r\nb" pos_ moves from 2 to 3, so no empty line appears.
  if (text_[end] == u'\r' && pos_ < text_.size() && text_[pos_] == u'\n') ++pos_;
  return Text(text_.substr(start, end - start));
}

}  // namespace tarn::engine
