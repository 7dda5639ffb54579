#include "tarn/engine/near_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::engine {
namespace {

TEST(NearName, SlipsOfTheKeyboardAreNearOtherNamesAreNot) {
  struct Case {
    const char16_t* wanted;
    const char16_t* candidate;
    bool near;
  };
  const Case cases[] = {
      {u"HotUpate", u"HotUpdate", true},     // one added
      {u"HotUpate", u"hotupate", true},      // letter case only
      {u"dllBundle", u"dllBundel", true},    // two swapped
      {u"AppVersion", u"AppVresoin", true},  // two slips in a long name
      {u"files", u"flies", true},            // one swap in a short name
      {u"Main.dll", u"Mian.dll", true},
      {u"HotUpate", u"HotUpate", false},  // the same is not near
      {u"Main", u"Menu", false},          // two slips in a short name
      {u"ab", u"ac", false},              // a few characters: case only
      {u"ab", u"AB", true},
      {u"WritePath", u"CodeSigningKey", false},
      {u"", u"a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_near_name(c.wanted, c.candidate), c.near)
        << to_utf8(c.wanted) << " / " << to_utf8(c.candidate);
  }
  const std::vector<Text> entries = {u"files", u"Main.dll", u"GamePlay.dll"};
  EXPECT_EQ(near_name(u"GamePaly.dll", entries), Text(u"GamePlay.dll"));
  EXPECT_EQ(near_name(u"Battle.dll", entries), std::nullopt);
  // A huge text is never near anything, and costs nothing to refuse.
  EXPECT_FALSE(is_near_name(Text(100000, u'a'), Text(100001, u'a')));
}

}  // namespace
}  // namespace tarn::engine
