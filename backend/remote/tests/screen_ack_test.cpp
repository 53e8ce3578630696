#include "remote/screen_remote.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/test_support.h"

namespace {

using zk_test::TestApp;

constexpr const char* kDisabled = "이 컴퓨터에서 화면 보기·조작이 꺼져 있습니다 — 데스크톱 앱 설정 → 폰 연결에서 켜 주세요";
constexpr const char* kNotStarted = "화면 보기가 시작되지 않았습니다";
// Stands for "never acknowledged since the test reset it".
constexpr int64_t kUntouched = -1;

class ScreenAck : public ::testing::Test {
 protected:
  void SetUp() override { app_ = TestApp::make<screen_remote::ScreenState>(); }
  screen_remote::ScreenState& state() { return app_->app().state<screen_remote::ScreenState>(); }
  zk_test::Answer ack(const std::string& device, fw::Json seq, std::string origin = "zk://localhost/") {
    return app_->call("screen_ack", fw::Json{{"deviceId", device}, {"seq", seq}}, origin);
  }
  std::unique_ptr<TestApp> app_;
};

TEST_F(ScreenAck, RaisesTheAckUpToTheLastSentFrameOnly) {
  auto s = screen_remote::testing::plant_session(state(), "ph-A", 5);
  s->ack_time = kUntouched;

  auto a = ack("ph-A", 3);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(s->ack_seq, 3u);
  EXPECT_GE(s->ack_time, 0);

  // Repeated and older acknowledgements change nothing, the time included.
  s->ack_time = kUntouched;
  for (uint64_t seq : {3u, 2u, 0u}) {
    ASSERT_TRUE(ack("ph-A", seq).ok);
    EXPECT_EQ(s->ack_seq, 3u);
    EXPECT_EQ(s->ack_time, kUntouched);
  }

  // Beyond the last sent frame counts as the last sent frame.
  ASSERT_TRUE(ack("ph-A", fw::Json(UINT64_MAX)).ok);
  EXPECT_EQ(s->ack_seq, 5u);
  EXPECT_GE(s->ack_time, 0);
  s->ack_time = kUntouched;
  ASSERT_TRUE(ack("ph-A", 9).ok);
  EXPECT_EQ(s->ack_seq, 5u);
  EXPECT_EQ(s->ack_time, kUntouched);
  EXPECT_EQ(s->sent_seq, 5u);
}

TEST_F(ScreenAck, NoSessionOfThatDevice) {
  // Nothing planted: the switch has never been turned on.
  EXPECT_EQ(ack("ph-A", 1).error(), kDisabled);

  auto s = screen_remote::testing::plant_session(state(), "ph-A", 5);
  EXPECT_EQ(ack("ph-B", 1).error(), kNotStarted);
  EXPECT_EQ(ack("PH-A", 1).error(), kNotStarted);
  EXPECT_EQ(s->ack_seq, 0u);

  auto stopping = screen_remote::testing::plant_session(state(), "ph-A", 5, true, true);
  EXPECT_EQ(ack("ph-A", 1).error(), kNotStarted);
  EXPECT_EQ(stopping->ack_seq, 0u);

  auto off = screen_remote::testing::plant_session(state(), "ph-A", 5, false);
  EXPECT_EQ(ack("ph-A", 1).error(), kDisabled);
  EXPECT_EQ(off->ack_seq, 0u);
}

TEST_F(ScreenAck, GuardAndLockFailures) {
  auto s = screen_remote::testing::plant_session(state(), "ph-A", 5);
  EXPECT_EQ(ack("ph-A", 4, "http://192.168.0.2/").error(), "Command screen_ack not allowed by ACL");
  EXPECT_EQ(s->ack_seq, 0u);
  {
    auto g = state().hub.lock();
    g->poison();
  }
  EXPECT_EQ(ack("ph-A", 4).error(), "화면 원격 상태 잠금 실패");
  EXPECT_EQ(s->ack_seq, 0u);
}

TEST_F(ScreenAck, ConcurrentAcksKeepTheHighest) {
  auto s = screen_remote::testing::plant_session(state(), "ph-A", 1000);
  fw::headless::HeadlessWebview view("main", std::string("zk://localhost/"));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (uint64_t i = 0; i < 500; ++i) (void)screen_remote::screen_ack(state(), "ph-A", (i * 7 + t) % 900);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(s->ack_seq, 899u);
}

TEST(ScreenError, Messages) {
  using K = screen_remote::ScreenError::Kind;
  EXPECT_EQ(screen_remote::ScreenError(K::Disabled).message(), kDisabled);
  EXPECT_EQ(screen_remote::ScreenError(K::Busy).message(), "다른 폰이 이 컴퓨터 화면을 보고 있습니다");
  EXPECT_EQ(screen_remote::ScreenError(K::NotStarted).message(), kNotStarted);
  EXPECT_EQ(screen_remote::ScreenError(K::ViewOnly).message(), "보기만 모드입니다 — 조작을 켜 주세요");
  EXPECT_EQ(screen_remote::ScreenError(K::NotPaired).message(), "짝지은 기기가 아닙니다");
  EXPECT_EQ(screen_remote::ScreenError(K::NoDisplay).message(), "없는 화면입니다");
  EXPECT_EQ(screen_remote::ScreenError::other("화질 값이 올바르지 않습니다").message(), "화질 값이 올바르지 않습니다");
}

TEST(MonoMs, NeverGoesBack) {
  int64_t prev = screen_remote::mono_ms();
  EXPECT_GE(prev, 0);
  for (int i = 0; i < 1000; ++i) {
    int64_t now = screen_remote::mono_ms();
    EXPECT_GE(now, prev);
    prev = now;
  }
}

TEST(ScreenAckHarness, ThroughZebkIpc) {
  if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built";
  zk_test::TempHome home;
  auto r = zk_test::run_ipc(
      R"({"id":1,"cmd":"test_screen_plant","args":{"deviceId":"ph-A","sent":4}})"
      "\n"
      R"({"id":2,"cmd":"screen_ack","args":{"deviceId":"ph-A","seq":9}})"
      "\n"
      R"({"id":3,"cmd":"screen_ack","args":{"deviceId":"ph-B","seq":1}})"
      "\n"
      R"({"id":4,"cmd":"test_screen_session","args":{}})"
      "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.answer(1)["ok"], nullptr);
  EXPECT_EQ(r.answer(2), fw::Json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(r.answer(3)["err"], kNotStarted);
  auto session = r.answer(4)["ok"];
  EXPECT_EQ(session["deviceId"], "ph-A");
  EXPECT_EQ(session["ackSeq"], 4);
  EXPECT_EQ(session["sentSeq"], 4);
}

}  // namespace
