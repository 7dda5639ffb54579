/*
 * Keeps a reader for each heap and finds the last NUL of #Strings once, so that checking a string
 * index later takes one comparison.
 */
#include "heaps.h"

#include "image_error.h"

namespace tarn::image {

Result<Heaps> Heaps::read(const Streams& streams) {
  Heaps heaps;
  heaps.strings_ = streams.strings;
  heaps.guids_ = streams.guids;
  heaps.blobs_ = streams.blobs;
  heaps.user_strings_ = streams.user_strings;

  BoundedReader strings = streams.strings;
  TARN_TRY_ASSIGN(const auto bytes, strings.take(strings.size()));
  if (!bytes.empty() && bytes[0] != std::byte{0}) {
    return bad_stream(streams.strings.base(),
                      "the #Strings heap does not start with an empty string");
  }
  // For the bytes 00 41 00 42 the end becomes 3: index 3 is refused, as no NUL follows it. An
  // empty heap leaves 0, which refuses every index.
  for (std::uint64_t i = bytes.size(); i > 0; --i) {
    if (bytes[i - 1] == std::byte{0}) {
      heaps.strings_end_ = i;
      break;
    }
  }
  return heaps;
}

std::string Heaps::string_at(std::uint32_t index) const {
  // The `min` stops the subtraction from wrapping: index 12 in a heap of 10 bytes gives length 0.
  auto rest = strings_.slice(
      index, strings_.size() - std::min<std::uint64_t>(index, strings_.size()), "#Strings heap");
  if (!rest) return {};
  BoundedReader reader = std::move(rest).value();
  const auto bytes = reader.take(reader.size());
  if (!bytes) return {};
  std::string out;
  for (const std::byte b : bytes.value()) {
    if (b == std::byte{0}) break;
    out.push_back(std::to_integer<char>(b));
  }
  return out;
}

}  // namespace tarn::image
