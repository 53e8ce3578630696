/*
 * Passes lists of link texts to `run::on_deep_link` and checks the events the app puts out: one
 * for each URL in order, or none when a text in the list is no URL.
 */
#include "shell/deep_link.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace {

// Other output lines may stand between the events, so only those with an "event" key are kept.
std::vector<fw::Json> events(zk_test::TestApp& t) {
  std::vector<fw::Json> out;
  for (auto& l : t.output())
    if (l.contains("event")) out.push_back(l);
  return out;
}

TEST(DeepLink, EachUrlBecomesOneEventInOrder) {
  auto t = zk_test::TestApp::make<>();
  run::on_deep_link(t->app(), {"zebkorvane://auth/callback?code=1&state=a", "ZebKorvane://auth/callback#x y"});
  auto ev = events(*t);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], fw::Json::parse(R"({"event":"oauth-callback","payload":"zebkorvane://auth/callback?code=1&state=a"})"));
  // The text goes out as the URL parser writes it: lower-case scheme, escaped fragment.
  EXPECT_EQ(ev[1]["payload"], "zebkorvane://auth/callback#x%20y");
  EXPECT_FALSE(ev[1].contains("target"));  // to every view
}

TEST(DeepLink, AListWithATextThatIsNoUrlEmitsNothing) {
  auto t = zk_test::TestApp::make<>();
  // The first text is valid, yet it must not go out either: one bad text drops the whole list.
  run::on_deep_link(t->app(), {"zebkorvane://ok", "not a url"});
  run::on_deep_link(t->app(), {});
  EXPECT_TRUE(events(*t).empty());
}

}  // namespace
