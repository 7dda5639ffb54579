/*
 * Checks the JSON statement that carries an app text and a release number, in both directions. One
 * test feeds hand-written texts to the parser and expects either the exact values or a refusal
 * with a reason. The other writes statements, parses them back and compares, then pins the exact
 * output and the inputs the writer refuses.
 */
#include "tarn/signing/release_statement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tarn/signing/signing.h"

namespace {

namespace signing = tarn::signing;

TEST(ReleaseStatement, ReadsTheAppTextExactlyAndAWholeRelease) {
  const struct {
    std::string comment;
    // std::nullopt marks a text that must be refused; `release` is then not looked at.
    std::optional<std::string> app;
    std::uint64_t release = 0;
  } cases[] = {
      {R"({"app":"1.2.0","release":7})", "1.2.0", 7},
      {R"( { "release" : 0 , "app" : "" } )", "", 0},
      {R"({"app":"1.2.0\n","release":9007199254740992})", "1.2.0\n", signing::kMaxRelease},
      {R"({"app":" 1.2.0\r\n\t","release":1,"notes":{"x":[1,2]}})", " 1.2.0\r\n\t", 1},
      {R"({"app":"\u00e9","release":3})", "\xc3\xa9", 3},
      {R"({"app":"1.2.0","release":9007199254740993})", std::nullopt},
      {R"({"app":"1.2.0","release":-1})", std::nullopt},
      {R"({"app":"1.2.0","release":7.0})", std::nullopt},
      {R"({"app":"1.2.0","release":"7"})", std::nullopt},
      {R"({"app":1.2,"release":7})", std::nullopt},
      {R"({"release":7})", std::nullopt},
      {R"({"app":"1.2.0"})", std::nullopt},
      {R"({"app":"1.2.0","release":7,"app":"9.9"})", std::nullopt},
      {R"([{"app":"1.2.0","release":7}])", std::nullopt},
      {"timestamp:1798103400\tfile:f\thashed", std::nullopt},
      {"{\"app\":\"\xff\",\"release\":1}", std::nullopt},
      {"", std::nullopt},
      {std::string(4000, '[') + std::string(4000, ']'), std::nullopt},
  };
  // 9007199254740992 equals kMaxRelease and is read, while one more is refused. 7.0 is refused as
  // well, since a release must be written as an integer. The 4000 nested brackets must come back
  // as an ordinary refusal.
  for (const auto& c : cases) {
    std::string why;
    const auto statement = signing::parse_release_statement(c.comment, &why);
    // This has to be fatal: the lines below dereference both optionals on the strength of it.
    ASSERT_EQ(statement.has_value(), c.app.has_value()) << c.comment << ": " << why;
    if (!statement) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(statement->app, *c.app) << c.comment;
    EXPECT_EQ(statement->release, c.release) << c.comment;
  }
}

TEST(ReleaseStatement, WrittenOnOneLineAndReadBack) {
  for (const std::string app : {"1.2.0", "1.2.0\n", " a\"b\\c\r\n\x01", ""}) {
    const std::string text = signing::release_statement_text(app, 42);
    // The statement travels as a signature's trusted comment, which is one line, so line ends in
    // the app text must come out escaped.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    const auto back = signing::parse_release_statement(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->app, app);
    EXPECT_EQ(back->release, 42u);
  }
  EXPECT_EQ(signing::release_statement_text("1.2.0", 7), R"({"app":"1.2.0","release":7})");
  EXPECT_THROW(signing::release_statement_text("1", signing::kMaxRelease + 1),
               signing::SigningError);
  // A lone 0xff byte is not UTF-8 and cannot stand in JSON text.
  EXPECT_THROW(signing::release_statement_text("\xff", 1), signing::SigningError);
}

}  // namespace
