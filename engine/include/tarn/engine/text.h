#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarn::engine {

// The engine's text: UTF-16 code units. Lengths count code units. Absent and empty differ:
// where they do, the engine uses std::optional<Text>.
using Text = std::u16string;
using TextView = std::u16string_view;

// Conversion at the operating-system boundary only. Unpaired surrogates become U+FFFD.
std::string to_utf8(TextView text);
// Invalid UTF-8 becomes U+FFFD.
Text from_utf8(std::string_view utf8);

// Decodes a text resource's bytes: UTF-8 unless a leading byte-order mark names UTF-16 or
// UTF-32 (either byte order); the mark is dropped; invalid sequences become U+FFFD; nothing
// is trimmed.
Text decode_text(std::span<const std::byte> bytes);

}  // namespace tarn::engine
