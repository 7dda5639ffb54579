#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// Text as the engine, the run time and the boot shell hold it, and its conversions (ICU).
namespace tarn::text {

// UTF-16 code units. Lengths count code units. Absent and empty differ: where they do, the
// engine uses std::optional<Text>.
using Text = std::u16string;
using TextView = std::u16string_view;

// A converter could not be made (ICU out of memory or missing its data). No input causes it:
// invalid input is replaced, never refused.
class TextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Conversion at the operating-system boundary only. Unpaired surrogates become U+FFFD.
std::string to_utf8(TextView text);
// Invalid UTF-8 becomes U+FFFD.
Text from_utf8(std::string_view utf8);

// True when `text` holds a surrogate without its partner: such a text has no UTF-8 form, and
// to_utf8 would give two of them one and the same.
bool has_unpaired_surrogate(TextView text);

// Decodes a text resource's bytes: UTF-8 unless a leading byte-order mark names UTF-16 or
// UTF-32 (either byte order); the mark is dropped; invalid sequences become U+FFFD; nothing
// is trimmed.
Text decode_text(std::span<const std::byte> bytes);

}  // namespace tarn::text
