/*
 * Drives the `set_dock_badge` and `restart_app` commands through a TestApp and checks their
 * answers against fakes that record what reached the desktop. A badge call goes from the fixture's
 * `set` through the app to BadgeRecorder's service, and `badge::current()` is read beside it as
 * the count kept. That count is read without naming an app, so a test sets its own starting count
 * before relying on it.
 */
#include "shell/badge.h"

#include <gtest/gtest.h>

#include "shell/restart.h"
#include "testing/desktop_fakes.h"
#include "framework/origin_guard.h"
#include "testing/test_support.h"

namespace {

using zk_test::TestApp;

// The service it hands out keeps a pointer to this recorder, so the recorder must outlive the
// service.
struct BadgeRecorder {
  std::vector<std::optional<uint32_t>> shown;
  std::string fail;
  std::shared_ptr<fw::desktop::Badge> service() {
    auto b = std::make_shared<fw::desktop::Badge>();
    b->set = [this](const std::string& label, std::optional<uint32_t> count) -> fw::Status {
      EXPECT_EQ(label, "main");
      // A failed update returns before the push, so `shown` holds successful updates only.
      if (!fail.empty()) return fw::err(fail);
      shown.push_back(count);
      return {};
    };
    return b;
  }
};

class BadgeTest : public ::testing::Test {
 protected:
  zk_test::FakeWindows windows;
  BadgeRecorder badge;
  // Declared last because its initializer registers the services of `windows` and `badge`; it is
  // also destroyed first, while both still exist.
  std::unique_ptr<TestApp> app = [this] {
    auto a = TestApp::make<>();
    a->app().registry().manage(windows.service());
    a->app().registry().manage(badge.service());
    return a;
  }();
  zk_test::Answer set(fw::Json args) { return app->call("set_dock_badge", std::move(args)); }
};

TEST_F(BadgeTest, ShowsTheCountUpToNinetyNineAndZeroRemovesIt) {
  struct Case {
    fw::Json args;
    // No value means the badge is removed, as for 0; 150 is capped to 99.
    std::optional<uint32_t> want;
  } cases[] = {
      {{{"count", 3}}, 3}, {{{"count", 150}}, 99}, {{{"count", 99}}, 99}, {{{"count", 0}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = set(c.args);
    ASSERT_TRUE(a.ok) << c.args.dump();
    EXPECT_TRUE(a.value.is_null());
    ASSERT_FALSE(badge.shown.empty());
    EXPECT_EQ(badge.shown.back(), c.want) << c.args.dump();
    EXPECT_EQ(badge::current(), c.want) << "the shown count is kept";
  }
}

TEST_F(BadgeTest, WithoutAMainWindowNothingHappens) {
  windows.exists = false;
  ASSERT_TRUE(set({{"count", 5}}).ok);
  EXPECT_TRUE(badge.shown.empty());
}

TEST_F(BadgeTest, FailuresAndForeignPagesAreReported) {
  // Sets a known count: the failed 7, the refused 1 and the invalid -1 must all leave it at 4.
  ASSERT_TRUE(set({{"count", 4}}).ok);
  badge.fail = "no launcher";
  EXPECT_EQ(set({{"count", 7}}).error(), "set dock badge failed: no launcher");
  EXPECT_EQ(badge::current(), 4u) << "a failed update keeps the number shown before";
  badge.fail.clear();
  EXPECT_EQ(app->call("set_dock_badge", fw::Json{{"count", 1}}, "https://example.com/").error(),
            "Command set_dock_badge not allowed by ACL");
  EXPECT_EQ(set({{"count", -1}}).ok, false) << "not an unsigned 32-bit number";
  // The count is required: a call without it fails and leaves the badge alone.
  EXPECT_EQ(set(fw::Json::object()).error(),
            "invalid args `count` for command `set_dock_badge`: command set_dock_badge missing required key count");
  EXPECT_EQ(badge::current(), 4u);
}

TEST(RestartTest, AsksTheProcessServiceToRestart) {
  auto app = TestApp::make<>();
  EXPECT_TRUE(app->call("restart_app", fw::Json::object()).ok) << "no process service: nothing happens";
  int restarts = 0;
  auto p = std::make_shared<fw::desktop::Process>();
  p->restart = [&] { ++restarts; };
  app->app().registry().manage(p);
  auto a = app->call("restart_app", fw::Json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(restarts, 1);
  // The counter staying at 1 shows that the refusal comes before the process service is reached.
  EXPECT_EQ(app->call("restart_app", fw::Json::object(), "https://example.com/").error(),
            "Command restart_app not allowed by ACL");
  EXPECT_EQ(restarts, 1);
}

}  // namespace
