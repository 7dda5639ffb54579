/*
 * Reads and writes the JSON object, with an "app" text and a "release" number, that a signature's
 * trusted comment carries. Reading passes over other keys and refuses by nullopt with a reason,
 * while writing throws SigningError. Both hold the release to kMaxRelease.
 */
#include "tarn/signing/release_statement.h"

#include <nlohmann/json.hpp>
#include <set>

#include "tarn/signing/signing.h"

namespace tarn::signing {
namespace {

void say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

}  // namespace

std::optional<ReleaseStatement> parse_release_statement(std::string_view trusted_comment,
                                                        std::string* why) {
  // Keys of the top-level object, to refuse one given twice (the parser would keep the last).
  std::set<std::string> seen;
  bool duplicate = false;
  const nlohmann::json::parser_callback_t note_keys =
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        // Keys of the outer object arrive at depth 1 and nested ones deeper, so
        // {"x":{"app":1},"app":"a"} repeats nothing.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
            !seen.insert(value.get<std::string>()).second) {
          duplicate = true;
        }
        // True keeps the value, so the callback only takes notes and the parse goes on as usual.
        return true;
      };
  nlohmann::json json = nlohmann::json::parse(trusted_comment.begin(), trusted_comment.end(),
                                              note_keys, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    say(why, "the trusted comment is not a JSON object");
    return std::nullopt;
  }
  if (duplicate) {
    say(why, "the trusted comment gives a key twice");
    return std::nullopt;
  }
  const auto app = json.find("app");
  if (app == json.end() || !app->is_string()) {
    say(why, "the trusted comment has no \"app\" text");
    return std::nullopt;
  }
  const auto release = json.find("release");
  // Only an integer written as one counts: 7.0 and 7e0 are numbers of another kind.
  if (release == json.end() || !release->is_number_unsigned() ||
      release->get<std::uint64_t>() > kMaxRelease) {
    say(why, "the trusted comment has no \"release\" integer from 0 to 2^53");
    return std::nullopt;
  }
  return ReleaseStatement{app->get<std::string>(), release->get<std::uint64_t>()};
}

std::string release_statement_text(std::string_view app, std::uint64_t release) {
  if (release > kMaxRelease) throw SigningError("a release is a whole number from 0 to 2^53");
  nlohmann::json json = nlohmann::json::object();
  json["app"] = std::string(app);
  json["release"] = release;
  try {
    // dump() without an indent writes one line and escapes line feeds inside `app`, which suits
    // the one-line rule of sign(). It throws on text that is not UTF-8.
    return json.dump();
  } catch (const nlohmann::json::exception&) {
    throw SigningError("the app version text is not valid UTF-8");
  }
}

}  // namespace tarn::signing
