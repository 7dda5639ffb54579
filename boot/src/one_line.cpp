#include "one_line.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarn::boot {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kCutMark = "...";

// The code point of the well-formed UTF-8 sequence at `text[at]` and its length; none when the
// byte there starts no such sequence (overlong forms and surrogates included).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t point = 0;
  char32_t least = 0;
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{point, length};
}

bool hides_or_breaks(char32_t point) {
  return (point >= 0x80 && point <= 0xA0) || point == 0x200B || point == 0x2028 ||
         point == 0x2029 || point == 0xFEFF;
}

std::string byte_escape(unsigned char byte) {
  if (byte == '\n') return "\\n";
  if (byte == '\r') return "\\r";
  if (byte == '\t') return "\\t";
  return std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
}

std::string point_escape(char32_t point) {
  std::string escape = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) escape += kHex[(point >> shift) & 15];
  return escape;
}

}  // namespace

std::string one_line(std::string_view text, std::size_t max_bytes) {
  std::string line;
  // Where each piece (a character or its escape) ends in `line`: a cut falls only there.
  std::vector<std::size_t> piece_ends;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto decoded = decode_at(text, at);
    if (!decoded || lead < 0x20 || lead == 0x7F) {
      line += byte_escape(lead);
      at += 1;
    } else if (hides_or_breaks(decoded->first)) {
      line += point_escape(decoded->first);
      at += decoded->second;
    } else {
      line.append(text.substr(at, decoded->second));
      at += decoded->second;
    }
    piece_ends.push_back(line.size());
    // Far enough past the bound: the rest cannot be kept anyway.
    if (line.size() > max_bytes) break;
  }
  if (line.size() <= max_bytes) return line;
  const std::size_t room = max_bytes > kCutMark.size() ? max_bytes - kCutMark.size() : 0;
  std::size_t keep = 0;
  for (const std::size_t end : piece_ends) {
    if (end > room) break;
    keep = end;
  }
  line.resize(keep);
  return line + std::string(kCutMark);
}

}  // namespace tarn::boot
