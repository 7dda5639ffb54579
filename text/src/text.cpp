/*
 * Converts between UTF-16 and encoded bytes by driving an ICU converter through a fixed stack
 * buffer until it stops reporting overflow. Decoding funnels into one loop that takes the charset
 * by name: from_utf8 fixes it to UTF-8, while decode_text picks it from a leading mark and passes
 * on what follows the mark. Encoding has a matching loop for UTF-8 alone. Each conversion opens
 * its own converter, so no state carries over between calls.
 */
#include "tarn/text/text.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace tarn::text {
namespace {

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

constexpr char16_t kReplacementCharacter = u'\uFFFD';

[[noreturn]] void raise_converter_fault(const char* what, const char* charset, UErrorCode status) {
  throw TextError(std::string("text conversion: ") + what + " " + charset + ": " +
                  u_errorName(status));
}

// A converter that replaces every invalid or truncated sequence with U+FFFD in both
// directions, so that no input can make a conversion fail.
ConverterPtr open_substituting_converter(const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(charset, &status));
  // On failure the pointer is null, so raising here leaves nothing to close.
  if (U_FAILURE(status)) raise_converter_fault("cannot open converter", charset, status);
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &status);
  ucnv_setSubstString(converter.get(), &kReplacementCharacter, 1, &status);
  // One check covers the three calls above, because ICU functions do nothing when handed a status
  // that already holds a failure.
  if (U_FAILURE(status)) raise_converter_fault("cannot set up converter", charset, status);
  return converter;
}

// The streaming interface takes pointers rather than 32-bit lengths, so inputs of any size
// convert in one pass.
Text decode_with(const char* charset, const char* begin, const char* end) {
  auto converter = open_substituting_converter(charset);
  Text out;
  // Enough for any charset in use here: no input byte yields more than one code unit, even when it
  // is replaced.
  out.reserve(static_cast<std::size_t>(end - begin));
  std::array<char16_t, 4096> chunk;
  const char* source = begin;
  for (;;) {
    char16_t* target = chunk.data();
    // The status starts afresh on each pass, since a leftover overflow would make ICU return at
    // once. The converter and `source` do carry over: they hold the output that did not fit and
    // the place to resume.
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, end, nullptr,
                   /*flush=*/true, &status);
    out.append(chunk.data(), target);
    // Overflow counts as a failure to U_FAILURE, so it has to be tested first. The units already
    // written were appended above, and the next pass refills the chunk from its start.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) raise_converter_fault("cannot decode", charset, status);
    return out;
  }
}

std::string encode_utf8(TextView text) {
  auto converter = open_substituting_converter("UTF-8");
  std::string out;
  // A lower bound, exact for ASCII; other text makes the string grow, as U+20AC does by turning
  // one unit into three bytes.
  out.reserve(text.size());
  std::array<char, 8192> chunk;
  const char16_t* source = text.data();
  const char16_t* end = text.data() + text.size();
  for (;;) {
    char* target = chunk.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, end, nullptr,
                     /*flush=*/true, &status);
    out.append(chunk.data(), target);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) raise_converter_fault("cannot encode", "UTF-8", status);
    return out;
  }
}

// `length` says how many of `bytes` count, both for matching and for skipping; the rest is padding
// that is never compared.
struct ByteOrderMark {
  std::array<unsigned char, 4> bytes;
  std::size_t length;
  const char* charset;
};

// UTF-32 LE's mark begins with UTF-16 LE's, so it must be tried first.
constexpr std::array<ByteOrderMark, 5> kByteOrderMarks{{
    {{0xFF, 0xFE, 0x00, 0x00}, 4, "UTF-32LE"},
    {{0x00, 0x00, 0xFE, 0xFF}, 4, "UTF-32BE"},
    {{0xEF, 0xBB, 0xBF, 0x00}, 3, "UTF-8"},
    {{0xFF, 0xFE, 0x00, 0x00}, 2, "UTF-16LE"},
    {{0xFE, 0xFF, 0x00, 0x00}, 2, "UTF-16BE"},
}};

bool starts_with_mark(std::span<const std::byte> bytes, const ByteOrderMark& mark) {
  if (bytes.size() < mark.length) return false;
  for (std::size_t i = 0; i < mark.length; ++i) {
    if (static_cast<unsigned char>(bytes[i]) != mark.bytes[i]) return false;
  }
  return true;
}

}  // namespace

bool has_unpaired_surrogate(TextView text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // The bounds test must precede the read of the next unit. A full pair such as D834 DD1E is
    // stepped over whole, so its trail is not judged on its own; D834 0041 falls through to the
    // next test and is reported.
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(unit)) {
      return true;
    }
  }
  return false;
}

std::string to_utf8(TextView text) {
  // Returns before a converter is opened, so empty text cannot raise TextError.
  if (text.empty()) return {};
  return encode_utf8(text);
}

Text from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  return decode_with("UTF-8", utf8.data(), utf8.data() + utf8.size());
}

Text decode_text(std::span<const std::byte> bytes) {
  const char* charset = "UTF-8";
  std::size_t skip = 0;
  for (const auto& mark : kByteOrderMarks) {
    // FF FE 41 00 fails the first mark at its third byte and matches UTF-16LE further down, so two
    // bytes are skipped and 41 00 decodes to "A".
    if (starts_with_mark(bytes, mark)) {
      charset = mark.charset;
      skip = mark.length;
      break;
    }
  }
  auto payload = bytes.subspan(skip);
  if (payload.empty()) return {};
  const auto* begin = reinterpret_cast<const char*>(payload.data());
  return decode_with(charset, begin, begin + payload.size());
}

}  // namespace tarn::text
