// An application with the remote state on a temporary HOME, its remote clock
// stopped an hour ahead of the system clock, and a phone's ways of pairing and
// talking to it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "remote/tests/phone.h"
#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace remote_test {

class RemoteApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = zk_test::TestApp::make<remote::RemoteState>();
    set_clock(remote::now_ms() + 3'600'000);
    auto id = call("remote_identity");
    ASSERT_TRUE(id.ok) << id.value.dump();
    mac_pub_ = *remote::decode_key(id.value["macPub"].get<std::string>());
  }
  void TearDown() override { call("test_remote_clock"); }

  zk_test::Answer call(const std::string& cmd, Json args = Json::object()) { return app_->call(cmd, args); }
  void set_clock(int64_t ms) {
    auto r = call("test_remote_clock", {{"nowMs", ms}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    now_ = ms;
  }
  void advance(int64_t ms) { set_clock(now_ + ms); }

  zk_test::Answer unseal(const std::string& data) { return call("remote_unseal", {{"data", data}}); }
  zk_test::Answer unseal(const Json& envelope) { return unseal(envelope.dump()); }
  // remote_unseal's error text, or "ok".
  std::string outcome(const zk_test::Answer& a) { return a.ok ? "ok" : a.error(); }

  std::string begin_pairing() {
    auto r = call("remote_pair_begin");
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.ok ? r.value["code"].get<std::string>() : std::string();
  }
  zk_test::Answer send_pair(const Phone& p, const Json& code, std::optional<Json> name = std::nullopt) {
    Json payload{{"kind", "pair"}, {"ts", now_}};
    if (!code.is_null()) payload["code"] = code;
    if (name) payload["name"] = *name;
    return unseal(p.seal(payload, mac_pub_));
  }
  // Pairs the phone with a fresh code; its deviceId.
  std::string pair(const Phone& p, const std::string& name = "Phone") {
    auto r = send_pair(p, begin_pairing(), name);
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.ok ? r.value["deviceId"].get<std::string>() : std::string();
  }
  Json command(const std::string& op, int64_t ts) const {
    return Json{{"kind", "cmd"}, {"cmd", op}, {"id", "r1"}, {"args", Json::object()}, {"ts", ts}};
  }

  std::filesystem::path remote_dir() const { return home_.data_dir() / "remote"; }
  remote::Core& core() {
    // The commands have loaded it; the test runs between calls.
    return **app_->app().state<remote::RemoteState>().core.lock_ignore_poison();
  }

  zk_test::TempHome home_;
  std::unique_ptr<zk_test::TestApp> app_;
  remote::Key mac_pub_{};
  int64_t now_ = 0;
};

// A HOME of its own for zebk-ipc harness runs, one process per run; removed
// afterwards.
struct HarnessHome {
  std::filesystem::path dir;
  HarnessHome() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~HarnessHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  HarnessHome(const HarnessHome&) = delete;
  HarnessHome& operator=(const HarnessHome&) = delete;
  std::unique_ptr<zk_test::IpcClient> start() const {
    zk_test::IpcClient::Options o;
    o.set_env = {{"HOME", dir.string()}, {"XDG_DATA_HOME", (dir / ".local/share").string()}};
    o.keep_events = false;
    return std::make_unique<zk_test::IpcClient>(std::move(o));
  }
};

}  // namespace remote_test
