/*
 * Converts between a list of entries, each with a name, a size and a digest, and a line-based text
 * that starts with a fixed header. The parser and the writer put names through the same check,
 * refuse a repeated name and hold the whole text to the same byte limit. The parser refuses by
 * returning nullopt and a reason through `why`, while the writer throws SigningError. Nothing is
 * kept between calls.
 */
#include "tarn/signing/entry_index.h"

#include <charconv>
#include <set>

namespace tarn::signing {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A caller that passes a null `why` learns only that the input was refused.
void say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      // The lead bytes 0xc0 and 0xc1 could only begin overlong forms, so they fall through to the
      // refusal. That is why the range check after the loop has no case for two-byte forms.
      more = 1;
      point = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      point = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      // 0xf4 can still pass the last code point: f4 90 80 80 gives 0x110000, which the check below
      // refuses.
      more = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    // What remains counts the lead byte too, so a form with `more` followers needs more + 1 bytes.
    // Without this, text[i + k] could read past the end.
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // The bytes e0 80 80 give point 0 in three bytes, an overlong form. The bytes ed a0 80 give
    // 0xd800, a surrogate.
    if ((more == 2 && point < 0x800) || (more == 3 && (point < 0x10000 || point > 0x10ffff)) ||
        (point >= 0xd800 && point <= 0xdfff)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

// High half first and in lower case, which is the only spelling from_hex() takes back.
std::string hex(const Digest& digest) {
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<Digest> from_hex(std::string_view text) {
  if (text.size() != kDigestBytes * 2) return std::nullopt;
  Digest out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    for (const char c : text.substr(2 * i, 2)) {
      // The length 16 leaves out the array's closing NUL, so a NUL in the text is not taken for a
      // digit. Upper-case digits are not found either, which leaves one spelling for each digest.
      const char* at = std::char_traits<char>::find(kHex, 16, c);
      if (at == nullptr) return std::nullopt;
      // For "3f" the value goes from 3 to 3 * 16 + 15 = 63.
      value = value * 16 + static_cast<unsigned>(at - kHex);
    }
    out[i] = static_cast<unsigned char>(value);
  }
  return out;
}

}  // namespace

// The result is the reason for a refusal, so nullopt means that the name is fine.
std::optional<std::string> unindexable_name(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kMaxIndexedNameBytes) {
    return "the name has more than " + std::to_string(kMaxIndexedNameBytes) + " bytes";
  }
  if (!is_utf8(name)) return "the name is not UTF-8";
  // Looking at single bytes is enough, since the bytes of longer UTF-8 forms are all 0x80 or
  // above. Refusing the line feed here is what keeps an entry's name within one line of the index.
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "the name holds a control character";
    if (c == '\\') return "the name holds a backslash";
  }
  // The loop below would refuse a slash at either end as an empty part; these two checks only give
  // it clearer words.
  if (name.front() == '/') return "the name starts with '/'";
  if (name.back() == '/') return "the name ends with '/' (a folder)";
  std::size_t start = 0;
  while (start <= name.size()) {
    // Without a further '/', find() gives npos and the minimum is the end of the name. For "a/b"
    // the parts are [0, 1) and [2, 3), and then start = 4 ends the loop.
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return "the name has an empty, '.' or '..' part";
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::vector<IndexedEntry>> parse_entry_index(std::string_view text,
                                                           std::string* why) {
  if (text.size() > kMaxEntryIndexBytes) {
    say(why, "it has more than " + std::to_string(kMaxEntryIndexBytes) + " bytes");
    return std::nullopt;
  }
  // The split below relies on this: with a line feed at the very end, each find() succeeds, and
  // there is at least one line for lines.front().
  if (text.empty() || text.back() != '\n') {
    say(why, "it does not end with a line feed");
    return std::nullopt;
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.front() != kEntryIndexHeader) {
    say(why, "its first line is not \"" + std::string(kEntryIndexHeader) + "\"");
    return std::nullopt;
  }
  // A header and two lines for each entry make an odd count, so lines[i + 1] below is in range. A
  // header alone is accepted and gives an empty list.
  if (lines.size() % 2 != 1) {
    say(why, "its last entry has no digest line");
    return std::nullopt;
  }
  std::vector<IndexedEntry> entries;
  // Holds views into `text`, which stays in place for the whole call.
  std::set<std::string_view> names;
  for (std::size_t i = 1; i < lines.size(); i += 2) {
    // `i` counts from 0 and the messages count lines from 1.
    const std::string line_number = std::to_string(i + 1);
    const std::string_view size_line = lines[i];
    const std::string_view digest_line = lines[i + 1];
    if (!size_line.starts_with("# ")) {
      say(why, "line " + line_number + " is not a size line (\"# SIZE NAME\")");
      return std::nullopt;
    }
    const std::string_view rest = size_line.substr(2);
    std::uint64_t size = 0;
    // For an unsigned type from_chars() takes no sign and skips no blanks, and a number too large
    // for 64 bits comes back as an error.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
    const std::size_t digits = static_cast<std::size_t>(end - rest.data());
    // Digits as written: no sign, no leading zero (one value, one spelling), then one blank.
    if (error != std::errc() || digits == 0 || (digits > 1 && rest.front() == '0') ||
        digits >= rest.size() || rest[digits] != ' ') {
      say(why, "line " + line_number + " does not start with \"# \" and a size in bytes");
      return std::nullopt;
    }
    // Everything after the one blank belongs to the name, blanks included: "# 12 a b" is 12 bytes
    // and the name "a b".
    const std::string_view name = rest.substr(digits + 1);
    if (const std::optional<std::string> bad = unindexable_name(name)) {
      say(why, "line " + line_number + ": " + *bad);
      return std::nullopt;
    }
    const std::string expected_tail = "  " + std::string(name);
    // The length is compared first because substr() throws when it starts past the end of a short
    // line.
    const std::optional<Digest> digest =
        digest_line.size() == kDigestBytes * 2 + expected_tail.size() &&
                digest_line.substr(kDigestBytes * 2) == expected_tail
            ? from_hex(digest_line.substr(0, kDigestBytes * 2))
            : std::nullopt;
    if (!digest) {
      say(why, "line " + std::to_string(i + 2) +
                   " is not the entry's digest line (128 lower-case hexadecimal digits, two "
                   "blanks, the name of the line before)");
      return std::nullopt;
    }
    if (!names.insert(name).second) {
      say(why, "line " + line_number + " names an entry that an earlier line names");
      return std::nullopt;
    }
    entries.push_back(IndexedEntry{std::string(name), size, *digest});
  }
  return entries;
}

std::optional<std::vector<IndexedEntry>> parse_entry_index(std::span<const std::byte> bytes,
                                                           std::string* why) {
  return parse_entry_index(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why);
}

std::string entry_index_text(std::span<const IndexedEntry> entries) {
  std::string text = std::string(kEntryIndexHeader) + "\n";
  // Views of the names inside `entries`, which this function does not change.
  std::set<std::string_view> names;
  for (const IndexedEntry& entry : entries) {
    if (const std::optional<std::string> bad = unindexable_name(entry.name)) {
      throw SigningError("entry \"" + entry.name + "\" cannot stand in an entry index: " + *bad);
    }
    if (!names.insert(entry.name).second) {
      throw SigningError("entry \"" + entry.name + "\" is given twice");
    }
    text += "# " + std::to_string(entry.size) + " " + entry.name + "\n";
    text += hex(entry.digest) + "  " + entry.name + "\n";
  }
  // Measured on the finished text, since the limit covers the header and both lines of each entry.
  if (text.size() > kMaxEntryIndexBytes) {
    throw SigningError("the entry index would have more than " +
                       std::to_string(kMaxEntryIndexBytes) + " bytes");
  }
  return text;
}

}  // namespace tarn::signing
