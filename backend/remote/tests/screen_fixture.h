// An application with the remote and screen states on a temporary HOME, two
// paired phones ("ph-A", "ph-B"), the fake screen back end and the screen
// clock under the test's control.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/screen_fake.h"
#include "remote/screen_remote.h"
#include "testing/test_support.h"

namespace screen_test {

using fw::Json;

constexpr const char* kDisabled = "이 컴퓨터에서 화면 보기·조작이 꺼져 있습니다 — 데스크톱 앱 설정 → 폰 연결에서 켜 주세요";
constexpr const char* kNotStarted = "화면 보기가 시작되지 않았습니다";
constexpr const char* kBusy = "다른 폰이 이 컴퓨터 화면을 보고 있습니다";

// Waits (up to 20 s) until `ready` holds.
inline bool wait_for(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ScreenApp : public ::testing::Test {
 public:
  void SetUp() override {
    const std::string pub = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    Json devices = Json::array();
    for (auto [id, name] : {std::pair{"ph-A", "Phone A"}, std::pair{"ph-B", "Phone B"}})
      devices.push_back(Json{{"deviceId", id}, {"name", name}, {"pub", pub}, {"pairedAt", 1}, {"auto", false}});
    home_.write_data("remote/devices.json", devices.dump());
    app_ = zk_test::TestApp::make<remote::RemoteState, screen_remote::ScreenState>();
    fake_ = std::make_shared<screen_remote::FakeBackend>();
    state().set_backend(fake_);
  }
  void TearDown() override {
    screen_remote::testing::set_clock(std::nullopt);
    call("screen_kill");
    EXPECT_TRUE(wait_for([] { return screen_remote::testing::live_streamers() == 0; })) << "a streamer kept running";
  }

  screen_remote::ScreenState& state() { return app_->app().state<screen_remote::ScreenState>(); }
  zk_test::Answer call(const std::string& cmd, Json args = Json::object()) { return app_->call(cmd, args); }
  void enable() { ASSERT_TRUE(call("screen_set_enabled", {{"enabled", true}}).ok); }
  zk_test::Answer start(const std::string& device, uint64_t channel, Json extra = Json::object()) {
    extra["deviceId"] = device;
    extra["onFrame"] = "__CHANNEL__:" + std::to_string(channel);
    return call("screen_start", extra);
  }

  // The frame records that reached a channel, in order.
  std::vector<Json> frames(uint64_t channel) {
    std::vector<Json> out;
    for (const auto& l : app_->output())
      if (l.contains("channel") && l["channel"] == channel && l["frame"].contains("message"))
        out.push_back(Json::parse(l["frame"]["message"].get<std::string>()));
    return out;
  }
  bool ended(uint64_t channel) {
    for (const auto& l : app_->output())
      if (l.contains("channel") && l["channel"] == channel && l["frame"].contains("end")) return true;
    return false;
  }
  // The "screen-status" payloads so far.
  std::vector<Json> statuses() {
    std::vector<Json> out;
    for (const auto& l : app_->output())
      if (l.contains("event") && l["event"] == "screen-status") out.push_back(l["payload"]);
    return out;
  }
  bool saw_status(const std::string& st, const Json& reason) {
    for (const auto& s : statuses())
      if (s["state"] == st && s["reason"] == reason) return true;
    return false;
  }
  bool wait_frames(uint64_t channel, size_t n) {
    return wait_for([&] { return frames(channel).size() >= n; });
  }
  bool wait_stopped(const std::string& reason) {
    return wait_for([&] { return saw_status("stopped", reason); });
  }
  // Lets the streamer run a good number of passes (for checks that nothing
  // more happens).
  void let_run() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

  zk_test::TempHome home_;
  std::unique_ptr<zk_test::TestApp> app_;
  std::shared_ptr<screen_remote::FakeBackend> fake_;
};

}  // namespace screen_test
