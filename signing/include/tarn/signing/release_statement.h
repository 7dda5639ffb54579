#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a hot update's trusted comment says about it: the app version it was made for and its
// release number, as one JSON object, e.g. {"app":"1.2.0","release":7}. Other keys are
// ignored, so that the statement can grow.
namespace tarn::signing {

inline constexpr std::uint64_t kMaxRelease = std::uint64_t{1} << 53;

struct ReleaseStatement {
  // The "AppVersion" text exactly, in UTF-8.
  std::string app;
  std::uint64_t release = 0;
};

// Pure: never throws for any input (only std::bad_alloc). None, with the reason in `why`,
// unless the comment is one JSON object with a string "app" and an integer "release" from 0
// to 2^53. A key given twice is refused: the statement must mean one thing to every reader.
std::optional<ReleaseStatement> parse_release_statement(std::string_view trusted_comment,
                                                        std::string* why = nullptr);

// The statement as one line of JSON (line ends and other control characters in `app` are
// escaped). Raises SigningError for a release above 2^53 or an `app` that is not UTF-8.
std::string release_statement_text(std::string_view app, std::uint64_t release);

}  // namespace tarn::signing
