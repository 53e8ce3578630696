// The keys view: when a stored view is handed out again, what a failed
// listing shows, how spend tracking stands in for the admin keys' checks, and
// the command as the page calls it through the zebk-ipc harness.
#include <gtest/gtest.h>

#include <fstream>

#include "apikeys/api_states.h"
#include "apikeys/key_switch.h"
#include "apikeys/keys_view.h"
#include "apikeys/spend_files.h"
#include "apikeys/tests/key_fakes.h"
#include "shell/tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using fw::Json;
using nlohmann::json;

constexpr uint64_t kT = 1'797'120'000;

// A temporary HOME with its own file store, the provider stand-ins running.
class KeysView : public ::testing::Test {
 protected:
  void SetUp() override {
    key_fakes::fakes();
    home_ = std::make_unique<zk_test::TempHome>();
    saved_bus_ = ::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::optional<std::string>(::getenv("DBUS_SESSION_BUS_ADDRESS"))
                                                     : std::nullopt;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const char* name : {"openai", "anthropic"}) {
      key_fakes::server(name).script(provider_fake::fresh(json::array({json{{"status", 200}, {"body", "{}"}}})));
      key_fakes::server(name).clear_requests();
    }
  }
  void TearDown() override {
    api_keys::testing::set_clock(std::nullopt);
    home_.reset();
    if (saved_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
  }
  fs::path store() const { return home_->dir() / ".zeb-korvane" / "credentials"; }
  void put(const std::string& service, const std::string& account, const std::string& secret = "sk-test") {
    fs::create_directories(store());
    fs::path f = store() / platform::keychain::credential_file_name(service, account);
    std::ofstream(f, std::ios::binary) << secret;
    ::chmod(f.c_str(), 0600);
  }
  // The folder of the file store replaced by a file: the listing fails.
  void break_listing() {
    fs::remove_all(store());
    fs::create_directories(store().parent_path());
    std::ofstream(store()) << "x";
  }
  api_keys::KeysView snapshot(uint64_t now, bool force = false) {
    api_keys::testing::set_clock(now);
    auto v = api_keys::keys_snapshot(state_, spend_, force);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : api_keys::KeysView{};
  }
  size_t openai_requests() const { return key_fakes::server("openai").requests().size(); }

  std::unique_ptr<zk_test::TempHome> home_;
  std::optional<std::string> saved_bus_;
  api_keys::ApiKeysState state_;
  api_cost::ApiCostState spend_;
};

TEST_F(KeysView, StoredViewIsReusedWhileYoung) {
  put("openai-api", "w");
  struct Step {
    uint64_t now;
    bool force;
    uint64_t generated;  // the view's generatedAt
    size_t requests;     // checks made so far
  } steps[] = {
      {kT, false, kT, 1},
      {kT + 299, false, kT, 1},
      {kT + 300, false, kT + 300, 2},
      {kT + 314, true, kT + 300, 2},
      {kT + 315, true, kT + 315, 3},
      {kT + 100, false, kT + 315, 3},  // the clock went back: age 0
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now - kT);
    auto v = snapshot(s.now, s.force);
    EXPECT_EQ(v.generatedAt, s.generated);
    EXPECT_EQ(v.listing, "ok");
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows[0].state, "ok");
    EXPECT_EQ(v.rows[0].checkedAt, s.generated);
    EXPECT_EQ(openai_requests(), s.requests);
  }
}

TEST_F(KeysView, FailedListingsShowThePreviousRowsAndAreNeverReused) {
  break_listing();
  auto first = snapshot(kT);
  EXPECT_EQ(first.listing, "failed");
  EXPECT_TRUE(first.rows.empty());
  EXPECT_EQ(first.generatedAt, kT);
  EXPECT_FALSE(first.mappingError);

  fs::remove(store());
  put("openai-api", "w");
  auto good = snapshot(kT + 10);
  EXPECT_EQ(good.listing, "ok") << "a failed listing is not reused, even when young";
  EXPECT_EQ(good.generatedAt, kT + 10);
  ASSERT_EQ(good.rows.size(), 1u);

  break_listing();
  home_->write_data("api-key-services.json", "{");
  auto stale = snapshot(kT + 400);
  EXPECT_EQ(stale.listing, "failed");
  EXPECT_EQ(stale.generatedAt, kT + 10);
  ASSERT_EQ(stale.rows.size(), 1u);
  EXPECT_EQ(stale.rows[0].checkedAt, kT + 10);
  EXPECT_TRUE(stale.mappingError) << "this build's map state";
  EXPECT_EQ(stale.mappingPath, (home_->data_dir() / "api-key-services.json").string());
}

TEST_F(KeysView, AdminKeysTakeSpendTrackingsWord) {
  put("anthropic-admin", "a");
  put("openai-admin", "o");
  put("meta-app", "shop-secret");
  put("openai-api", "team");
  api_cost::Cache cache;
  const std::string today = api_cost::day_str(api_cost::day_of(api_cost::now_secs()));
  cache.anthropic = {true, true, std::string("rate_limit"), kT - 50, {api_cost::Scope{"w1", "web", {{today, 12.5}}, {}, {}}}};
  ASSERT_FALSE(api_cost::save_cache(home_->data_dir(), cache));

  auto v = snapshot(kT);
  ASSERT_EQ(v.rows.size(), 4u);
  // Provider order: meta, anthropic, openai.
  const auto& meta = v.rows[0];
  const auto& anthropic = v.rows[1];
  const auto& openai_admin = v.rows[2];
  const auto& openai_key = v.rows[3];
  EXPECT_EQ(meta.id, "meta-app/shop-secret");
  EXPECT_EQ(meta.state, "unknown");
  EXPECT_EQ(meta.detail, "no_check_api");
  EXPECT_EQ(meta.checkedAt, std::nullopt);

  EXPECT_EQ(anthropic.state, "warn");
  EXPECT_EQ(anthropic.detail, "rate_limit");
  EXPECT_EQ(anthropic.spendUsd, 12.5);
  EXPECT_EQ(anthropic.checkedAt, kT - 50) << "the time of spend tracking's last success";
  // Anthropic and OpenAI share one stand-in: only the OpenAI keys asked it.
  for (const auto& req : key_fakes::server("anthropic").requests())
    EXPECT_FALSE(req.header("x-api-key")) << "no live check of the Anthropic admin key: " << req.path;

  EXPECT_EQ(openai_admin.id, "openai-admin/o");
  EXPECT_EQ(openai_admin.state, "ok") << "not connected: checked live";
  EXPECT_EQ(openai_admin.detail, "key_ok");
  EXPECT_EQ(openai_admin.spendUsd, std::nullopt);
  EXPECT_EQ(openai_key.usedBy, std::vector<std::string>{"team"}) << "the default map names the account";

  // An error text longer than 24 characters is not shown as a code.
  cache.anthropic.error = std::string(25, 'e');
  ASSERT_FALSE(api_cost::save_cache(home_->data_dir(), cache));
  auto later = snapshot(kT + 15, true);
  EXPECT_EQ(later.rows[1].detail, "admin_failed");
  cache.anthropic.error = "rate limit";  // not a plain code either
  ASSERT_FALSE(api_cost::save_cache(home_->data_dir(), cache));
  EXPECT_EQ(snapshot(kT + 30, true).rows[1].detail, "admin_failed");
  cache.anthropic.failed = false;
  ASSERT_FALSE(api_cost::save_cache(home_->data_dir(), cache));
  auto fine = snapshot(kT + 45, true).rows[1];
  EXPECT_EQ(fine.state, "ok");
  EXPECT_EQ(fine.detail, "ok");
}

TEST(KeysViewRows, ApplyAdminKeepsOnlyPlainCodes) {
  struct Case {
    const char* state;
    std::optional<std::string> error;
    const char* want_state;
    const char* want_detail;
  } cases[] = {
      {"failed", std::string("rate_limit"), "warn", "rate_limit"},
      {"failed", std::string(""), "warn", ""},
      {"failed", std::string(24, 'a'), "warn", "aaaaaaaaaaaaaaaaaaaaaaaa"},
      {"failed", std::string(25, 'a'), "warn", "admin_failed"},
      {"failed", std::string("http-500"), "warn", "admin_failed"},
      {"failed", std::nullopt, "warn", "admin_failed"},
      {"ok", std::nullopt, "ok", "ok"},
  };
  for (const auto& c : cases) {
    api_keys::KeyRow row;
    api_cost::AdminStatus a;
    a.provider = "anthropic";
    a.state = c.state;
    a.error = c.error;
    a.monthUsd = 3;
    api_keys::apply_admin(row, a);
    EXPECT_EQ(row.state, c.want_state);
    EXPECT_EQ(row.detail, c.want_detail);
    EXPECT_EQ(row.spendUsd, 3);
    EXPECT_EQ(row.checkedAt, std::nullopt);
  }
}

std::string call_line(int id, bool force) {
  return Json{{"id", id}, {"cmd", "api_keys_snapshot"}, {"args", Json{{"force", force}}}}.dump() + "\n";
}

TEST_F(KeysView, TwoCallsAtOnceBuildOneViewThroughTheHarness) {
  put("openai-api", "w");
  put("cloudflare-api", "account-id", "not a key");
  auto r = zk_test::run_ipc(call_line(1, false) + call_line(2, false) +
                            R"({"id":3,"cmd":"api_keys_snapshot","args":{},"origin":"https://example.com/"})" "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json a = r.answer(1), b = r.answer(2);
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  ASSERT_TRUE(b.contains("ok")) << b.dump();
  EXPECT_EQ(a["ok"], b["ok"]);
  EXPECT_EQ(key_fakes::server("openai").requests().size(), 1u);
  EXPECT_TRUE(r.answer(3).contains("err")) << "only the application's own pages";

  const Json& v = a["ok"];
  std::vector<std::string> members;
  for (auto& [k, _] : v.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"generatedAt", "rows", "listing", "mappingError", "mappingPath"}));
  ASSERT_EQ(v["rows"].size(), 1u);
  EXPECT_EQ(v["rows"][0].dump(),
            R"({"id":"openai-api/w","provider":"openai","service":"openai-api","account":"w","usedBy":["w"],)"
            R"("owner":null,"note":null,"state":"ok","detail":"key_ok","plan":null,"remaining":null,"spendUsd":null,)"
            R"("checkedAt":)" + std::to_string(v["generatedAt"].get<uint64_t>()) +
                R"(,"verifiedOwner":null,"balance":null,"expiresAt":null})");
  const std::string dump = a.dump() + r.err;
  EXPECT_EQ(dump.find("sk-test"), std::string::npos) << "no secret leaves the check";
}

TEST_F(KeysView, SevenChecksRunAtMostSixAtOnceAndComeBackInOrder) {
  const std::vector<std::string> accounts = {"a", "b", "c", "d", "e", "f", "g"};
  for (const auto& a : accounts) put("openai-api", a);
  key_fakes::server("openai").script(
      provider_fake::fresh(json::array({json{{"status", 200}, {"body", "{}"}, {"delay_ms", 1000}}})));
  auto r = zk_test::run_ipc(call_line(1, false));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json v = r.answer(1)["ok"];
  ASSERT_EQ(v["rows"].size(), accounts.size()) << r.answer(1).dump();
  for (size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(v["rows"][i]["account"], accounts[i]);
    EXPECT_EQ(v["rows"][i]["state"], "ok");
  }
  auto got = key_fakes::server("openai").requests();
  ASSERT_EQ(got.size(), accounts.size());
  for (const auto& req : got) EXPECT_LE(req.inflight, 6);
}

}  // namespace
