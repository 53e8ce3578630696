/*
 * Drives the quit handshake from both ends: a request raises a quit-request event for the page and
 * raises the gate's requested count, quit_ack brings acked up to it, and a request still
 * unanswered after its delay ends the app with exit code 0. The fixture pairs a log capture with a
 * TestApp that holds the QuitGate, and the tests read those two counts directly. An exit is seen
 * by draining the host's main-thread work and then reading its exit code. The last test runs an
 * app without the gate, where a request exits without waiting.
 */
#include "shell/quit_guard.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/log.h"
#include "framework/origin_guard.h"
#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using zk_test::TestApp;

bool has_line(const zk_test::LogCapture& log, const std::string& text) {
  auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class QuitGuardTest : public ::testing::Test {
 protected:
  // Declared before app, so it is built first and destroyed last, and outlives the app it listens
  // to.
  zk_test::LogCapture log;
  std::unique_ptr<TestApp> app = TestApp::make<quit_guard::QuitGate>();
  quit_guard::QuitGate& gate() { return app->app().state<quit_guard::QuitGate>(); }

  // Runs main-thread work until the app asked to exit or `limit` passed.
  std::optional<int> exit_code_within(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      app->host().drain();
      if (auto c = app->host().exit_code()) return c;
      std::this_thread::sleep_for(10ms);
    }
    // Running out of time is the wanted result where an acknowledgement must hold the app open, so
    // such a test takes the whole limit.
    return std::nullopt;
  }
  int quit_requests_seen() {
    int n = 0;
    for (const auto& l : app->output())
      if (l.value("event", "") == "quit-request") {
        EXPECT_TRUE(l["payload"].is_null());
        ++n;
      }
    return n;
  }
  bool logged(const std::string& text) { return has_line(log, text); }
};

TEST_F(QuitGuardTest, AnUnansweredRequestExitsAfterTheWatchdogWithItsLogLine) {
  quit_guard::request(app->app(), 50ms);
  EXPECT_EQ(quit_requests_seen(), 1);
  EXPECT_EQ(gate().requested.load(), 1u);
  EXPECT_EQ(exit_code_within(5s), 0);
  EXPECT_TRUE(logged("[quit] 웹이 50ms 안에 응답하지 않아 그대로 종료한다"));
}

TEST_F(QuitGuardTest, TheLogLineNamesTheRealDelayAsTwoSeconds) {
  quit_guard::request(app->app());
  EXPECT_EQ(exit_code_within(10s), 0);
  EXPECT_TRUE(logged("[quit] 웹이 2s 안에 응답하지 않아 그대로 종료한다"));
}

TEST_F(QuitGuardTest, AnAcknowledgementCoversEveryEarlierRequestAndKeepsTheAppRunning) {
  quit_guard::request(app->app(), 300ms);
  quit_guard::request(app->app(), 300ms);
  ASSERT_TRUE(app->call("quit_ack", fw::Json::object()).ok);
  EXPECT_EQ(gate().acked.load(), 2u);
  EXPECT_EQ(quit_requests_seen(), 2);
  EXPECT_EQ(exit_code_within(1500ms), std::nullopt) << "both watchdogs see the acknowledgement";
}

TEST_F(QuitGuardTest, ARequestAfterTheAcknowledgementNeedsANewOne) {
  quit_guard::request(app->app(), 5s);
  ASSERT_TRUE(app->call("quit_ack", fw::Json::object()).ok);
  // The first watchdog has 5s and the wait below ends at 3s, so an exit can only come from this
  // second request: acked stays at 1 while requested is 2.
  quit_guard::request(app->app(), 50ms);
  EXPECT_EQ(exit_code_within(3s), 0);
}

TEST_F(QuitGuardTest, AcknowledgingWithoutARequestChangesNothing) {
  ASSERT_TRUE(app->call("quit_ack", fw::Json::object()).ok);
  EXPECT_EQ(gate().acked.load(), 0u);
  EXPECT_EQ(gate().requested.load(), 0u);
}

TEST_F(QuitGuardTest, QuitAppExitsWithCodeZero) {
  auto a = app->call("quit_app", fw::Json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(exit_code_within(2s), 0);
}

TEST_F(QuitGuardTest, PagesOfOtherOriginsCanNeitherAcknowledgeNorQuit) {
  quit_guard::request(app->app(), 5s);
  for (const char* cmd : {"quit_ack", "quit_app"}) {
    auto a = app->call(cmd, fw::Json::object(), "https://example.com/");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), fmt::format("Command {} not allowed by ACL", cmd));
  }
  EXPECT_EQ(gate().acked.load(), 0u);
  app->host().drain();
  EXPECT_EQ(app->host().exit_code(), std::nullopt);
  // Let the pending watchdog find the request answered.
  gate().acked = gate().requested.load();
}

// Thread a may read requested as 1, and b, started after the second increment, reads 2. If a
// stored its 1 after b stored 2, the count would fall back and a request already answered would
// look open.
TEST_F(QuitGuardTest, ConcurrentAcknowledgementsNeverLowerTheCount) {
  for (int round = 0; round < 200; ++round) {
    gate().requested.fetch_add(1);
    std::thread a([&] { (void)app->call("quit_ack", fw::Json::object()); });
    gate().requested.fetch_add(1);
    std::thread b([&] { (void)app->call("quit_ack", fw::Json::object()); });
    a.join();
    b.join();
    ASSERT_EQ(gate().acked.load(), gate().requested.load());
  }
}

TEST(QuitGuardWithoutGate, ExitsAtOnceWithALogLine) {
  zk_test::LogCapture log;
  auto app = TestApp::make<>();
  quit_guard::request(app->app());
  app->host().drain();
  EXPECT_EQ(app->host().exit_code(), 0);
  EXPECT_TRUE(has_line(log, "[quit] QuitGate 상태 없음 — 그대로 종료한다"));
}

}  // namespace
