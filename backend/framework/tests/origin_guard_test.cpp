#include "framework/origin_guard.h"

#include <gtest/gtest.h>

#include "framework/headless/host.h"

namespace {

struct OriginCase {
  const char* url;
  bool local;
};

class LocalOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(LocalOrigin, DecidesByParsedSchemeAndExactHost) {
  const auto& c = GetParam();
  EXPECT_EQ(terminal::is_local_origin(c.url), c.local) << c.url;

  fw::headless::HeadlessWebview view("main", std::string(c.url));
  auto r = terminal::assert_local(view);
  EXPECT_EQ(r.ok(), c.local) << c.url;
  if (!c.local) {
    EXPECT_EQ(r.error(), "blocked: terminal is available to the local app bundle only");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalOrigin,
    ::testing::Values(
        // The development front end: the port plays no part.
        OriginCase{"http://localhost:3002/", true},
        OriginCase{"https://127.0.0.1:8443/a/b?x=1#f", true},
        // The parser lower-cases the host.
        OriginCase{"http://LOCALHOST/", true},
        OriginCase{"http://user:pw@localhost/", true},
        // Short and hexadecimal IPv4 forms are the loopback address once parsed.
        OriginCase{"http://127.1:99/", true},
        OriginCase{"http://0x7f.0.0.1/", true},
        OriginCase{"https://zk.localhost/index.html", true},
        // The content and asset schemes, whatever the host.
        OriginCase{"zk://localhost/", true},
        OriginCase{"zk://anything.example/x", true},
        OriginCase{"ZK://localhost/", true},
        OriginCase{"zkasset://localhost/%2Ftmp%2Fa.png", true},
        // Only the exact host texts count.
        OriginCase{"http://[::1]/", false},
        OriginCase{"http://127.0.0.2/", false},
        OriginCase{"http://localhost.evil.example/", false},
        OriginCase{"http://evil.example/?localhost", false},
        OriginCase{"http://localhost@evil.example/", false},
        OriginCase{"https://evil.example/", false},
        // Other schemes, and text that is not a URL.
        OriginCase{"file:///Users/me/index.html", false},
        OriginCase{"about:blank", false},
        OriginCase{"data:text/html,hi", false},
        OriginCase{"ws://localhost/", false},
        OriginCase{"localhost", false},
        OriginCase{"", false},
        OriginCase{"http://", false}));

TEST(AssertLocal, UnreadableUrlFailsWithTheViewsOwnText) {
  fw::headless::HeadlessWebview view("main", std::nullopt);
  auto r = terminal::assert_local(view);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), view.url().error());
}

}  // namespace
