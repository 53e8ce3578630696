// Budget alerts and switch-off notices as the phones receive them: the
// refresh hands them to the real push sender, which talks to the loopback
// push service; the refresh's clock and the loop's waits are injected. The
// last tests run the spend commands through the zebk-ipc harness against the
// same provider and push stand-ins.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "apikeys/api_cost.h"
#include "apikeys/key_switch.h"
#include "apikeys/tests/provider_fake.h"
#include "framework/civil_date.h"
#include "framework/fs.h"
#include "remote/phone_push.h"
#include "remote/remote_state.h"
#include "testing/ipc_client.h"
#include "testing/push_fake.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using namespace api_cost;
using nlohmann::json;
using namespace std::chrono_literals;

json ok(const json& body) { return json{{"body", body.dump()}}; }
const json kEmptyPage = ok({{"data", json::array()}});

const uint64_t kNow = static_cast<uint64_t>(fw::days_from_civil(2026, 1, 15)) * 86'400 + 12 * 3'600;

// An Anthropic organisation: workspace "ws_a" ("Team A") spent `cents` on
// `day`, holding the given keys (id, status); a second workspace "ws_loose"
// that no service claims holds "key_loose".
json org(const std::string& cents, const std::vector<std::pair<std::string, std::string>>& keys,
         const std::string& day = "2026-01-15") {
  json list = json::array();
  for (const auto& [id, status] : keys)
    list.push_back({{"id", id}, {"name", "alias " + id}, {"status", status}, {"workspace_id", "ws_a"}});
  list.push_back({{"id", "key_loose"}, {"name", "loose"}, {"status", "active"}, {"workspace_id", "ws_loose"}});
  json daily = {{"data", json::array({{{"starting_at", day + "T00:00:00Z"},
                                       {"results", json::array({{{"amount", cents}, {"workspace_id", "ws_a"}}})}}})}};
  json workspaces = {{"data", json::array({{{"id", "ws_a"}, {"name", "Team A"}}, {{"id", "ws_loose"}, {"name", "Loose Workspace"}}})}};
  return json::array({ok(workspaces), ok({{"data", list}}), ok(daily), kEmptyPage, kEmptyPage});
}

json echo(const std::string& status) { return ok({{"id", "x"}, {"status", status}}); }

std::string slurp(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits (generously) until `pred` holds.
bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// The provider stand-in, the push stand-in and the data folder of this
// binary's HOME, with nothing paired and the budget of one service "api".
class BudgetPush : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new fsys::path(provider_fake::world().root / "push-certs");
    push_test::make_certificates(*certs_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fsys::remove_all(*certs_, ec);
    delete certs_;
  }

  void SetUp() override {
    provider_fake::world();
    dir = *data_dir();
    fsys::create_directories(dir);
    for (const char* f : {kSettingsFile, kCacheFile, kAuditFile, phone_push::kTokenFile, "remote/devices.json"})
      fsys::remove(dir / f);
    provider_fake::set_admin_key(Provider::Anthropic, "sk-ant-admin");
    provider_fake::set_admin_key(Provider::OpenAI, std::nullopt);
    scratch = provider_fake::world().root / ("push" + std::to_string(++serial_));
    service = std::make_unique<push_test::PushService>(scratch, *certs_);
    ::setenv("ZK_TEST_PUSH_ORIGIN", service->origin().c_str(), 1);
    ::setenv("ZK_TEST_PUSH_CA", (*certs_ / "ca.pem").c_str(), 1);
    app = zk_test::TestApp::make<ApiCostState, remote::RemoteState, phone_push::PushState>();
    set_now(kNow);
    budget(50, true, false);
  }
  void TearDown() override {
    api_cost::testing::set_clock({});
    api_cost::testing::set_loop_sleep({});
    app.reset();
    service.reset();
    ::unsetenv("ZK_TEST_PUSH_ORIGIN");
    ::unsetenv("ZK_TEST_PUSH_CA");
    std::error_code ec;
    fsys::remove_all(scratch, ec);
  }

  void set_now(uint64_t t) {
    now = t;
    api_cost::testing::set_clock([this] { return now.load(); });
  }
  void budget(std::optional<double> usd, bool notify, bool auto_disable) {
    Settings s = load_settings(dir).ok() ? *load_settings(dir) : Settings{};
    s.services = {{"api", ServiceSettings{usd, notify, auto_disable}}};
    s.mapping = {{"api", Mapping{"ws_a", std::nullopt, std::nullopt}}};
    ASSERT_FALSE(save_settings(dir, s));
  }
  // Phones "A" and "B" paired; `blocked` is their preference for this kind
  // of notification.
  void pair_phones(bool blocked = true) {
    fsys::create_directories(dir / "remote");
    std::ofstream(dir / "remote/devices.json", std::ios::binary)
        << R"([{"deviceId":"ph-A","name":"A","pub":"cA==","pairedAt":1},)"
           R"({"deviceId":"ph-B","name":"B","pub":"cB==","pairedAt":2}])";
    std::string phones = "[";
    for (const char* d : {"A", "B"})
      phones += std::string(phones.size() > 1 ? "," : "") + R"({"deviceId":"ph-)" + d +
                R"(","token":"ExpoPushToken[)" + d +
                R"(]","platform":"ios","deviceName":"P","preferences":{"waiting":false,"done":false,"blocked":)" +
                (blocked ? "true" : "false") + R"(,"hidePreview":false}})";
    std::ofstream(dir / phone_push::kTokenFile, std::ios::binary) << phones + "]";
  }
  void script(const json& answers) {
    provider_fake::server().script(provider_fake::fresh(answers));
    provider_fake::server().clear_requests();
  }
  ApiStatus refresh(bool force = false) { return refresh_if_stale(app->app(), app->app().state<ApiCostState>(), force); }
  // "<to> <title> / <body> / <kind>" of every message the push service got.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const auto& body : service->bodies()) {
      auto v = json::parse(body);
      for (const auto& m : v.is_array() ? v : json::array({v}))
        out.push_back(m["to"].get<std::string>() + " " + m["title"].get<std::string>() + " / " +
                      m["body"].get<std::string>() + " / " + m["data"]["kind"].get<std::string>());
    }
    service->clear();
    return out;
  }
  std::map<std::string, uint64_t> alerts() { return load_settings(dir)->alertsSent; }
  size_t provider_requests() { return provider_fake::server().requests().size(); }

  static fsys::path* certs_;
  static inline int serial_ = 0;
  fsys::path dir, scratch;
  std::unique_ptr<push_test::PushService> service;
  std::unique_ptr<zk_test::TestApp> app;
  std::atomic<uint64_t> now{0};
};
fsys::path* BudgetPush::certs_ = nullptr;

TEST_F(BudgetPush, PairedPhonesHearEachThresholdOnce) {
  pair_phones();
  script(org("4250", {}));
  ASSERT_FALSE(refresh());
  EXPECT_EQ(received(), (std::vector<std::string>{
                            "ExpoPushToken[A] [API 요금] api / 이번 달 $42.50 / 예산 $50.00 (85%) / apiCost",
                            "ExpoPushToken[B] [API 요금] api / 이번 달 $42.50 / 예산 $50.00 (85%) / apiCost"}));
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow}}));

  set_now(kNow + 300);
  script(org("4300", {}));
  ASSERT_FALSE(refresh());
  EXPECT_TRUE(received().empty());

  set_now(kNow + 600);
  script(org("6000", {}));
  ASSERT_FALSE(refresh());
  EXPECT_EQ(received(), (std::vector<std::string>{
                            "ExpoPushToken[A] [API 요금] api / 이번 달 $60.00 / 예산 $50.00 (120%) / apiCost",
                            "ExpoPushToken[B] [API 요금] api / 이번 달 $60.00 / 예산 $50.00 (120%) / apiCost"}));
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow + 600}, {"api|2026-01|100", kNow + 600}}));
}

TEST_F(BudgetPush, NoPhoneToTellCountsAsSent) {
  struct Row {
    const char* name;
    bool paired;  // two phones that want no such notice
  };
  const std::vector<Row> rows = {{"nothing paired", false}, {"paired phones that want no such notice", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* f : {kSettingsFile, kCacheFile, phone_push::kTokenFile, "remote/devices.json"}) fsys::remove(dir / f);
    budget(50, true, false);
    if (row.paired) pair_phones(false);
    set_now(kNow);
    script(org("4250", {}));
    ASSERT_FALSE(refresh());
    EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow}}));
    set_now(kNow + 300);
    script(org("4250", {}));
    ASSERT_FALSE(refresh());
    EXPECT_EQ(provider_requests(), 5u) << "the second refresh fetched too";
    EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow}})) << "not sent again";
    EXPECT_TRUE(received().empty());
  }
}

TEST_F(BudgetPush, RefusedDeliveryIsSentAgainAtTheNextRefresh) {
  pair_phones();
  service->script({json{{"status", 400}, {"body", "{}"}}});
  script(org("4250", {}));
  ASSERT_FALSE(refresh());
  EXPECT_FALSE(received().empty());
  EXPECT_TRUE(alerts().empty());

  service->script({push_test::PushService::ok_ticket()});
  set_now(kNow + 300);
  script(org("4250", {}));
  ASSERT_FALSE(refresh());
  EXPECT_EQ(received().size(), 2u);
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow + 300}}));
}

TEST_F(BudgetPush, SwitchedOffKeysAreToldAfterTheBudgetAlert) {
  pair_phones();
  budget(50, true, true);
  json answers = org("6000", {{"key_1", "active"}, {"key_2", "active"}});
  answers.push_back(echo("inactive"));
  answers.push_back(echo("inactive"));
  script(answers);
  ASSERT_FALSE(refresh());
  EXPECT_EQ(received(), (std::vector<std::string>{
                            "ExpoPushToken[A] [API 요금] api / 이번 달 $60.00 / 예산 $50.00 (120%) / apiCost",
                            "ExpoPushToken[B] [API 요금] api / 이번 달 $60.00 / 예산 $50.00 (120%) / apiCost",
                            "ExpoPushToken[A] [API 요금] api / 예산을 넘어 Anthropic 키 2개를 자동으로 껐어요 / apiCost",
                            "ExpoPushToken[B] [API 요금] api / 예산을 넘어 Anthropic 키 2개를 자동으로 껐어요 / apiCost"}));
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{
                          {"api|2026-01|80", kNow}, {"api|2026-01|100", kNow}, {"api|2026-01|auto", kNow}}));
}

// The user saves budgets while the refresh waits for the push service: the
// refresh's own alert key joins the file the user wrote.
TEST_F(BudgetPush, BudgetSavedWhileADeliveryIsHeldIsKept) {
  pair_phones();
  const fsys::path release = scratch / "release";
  json held = push_test::PushService::ok_ticket();
  held["hold_until"] = release.string();
  service->script({held, push_test::PushService::ok_ticket()});
  script(org("4250", {}));
  auto running = std::async(std::launch::async, [this] { return refresh(); });
  ASSERT_TRUE(eventually([&] { return !service->requests().empty(); })) << "the alert never reached the service";

  SettingsInput in;
  in.services["api"] = ServiceSettings{75, true, false};
  in.services["web"] = ServiceSettings{10, false, false};
  in.mapping["api"] = Mapping{"ws_a", std::nullopt, std::nullopt};
  auto saved = settings_set(app->app().state<ApiCostState>(), in);
  std::ofstream(release) << "go";
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(running.wait_for(120s), std::future_status::ready);
  EXPECT_FALSE(running.get());

  auto s = *load_settings(dir);
  EXPECT_EQ(s.services.at("api").monthlyBudgetUsd, 75);
  EXPECT_TRUE(s.services.count("web"));
  EXPECT_EQ(s.alertsSent, (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow}}));
}

// The background loop: 20 s, a refresh, then 900 s between refreshes.
TEST_F(BudgetPush, LoopWaitsTwentySecondsThenFifteenMinutes) {
  struct Wait {
    std::chrono::seconds length;
    std::optional<uint64_t> fetchedAt;  // the cache as the wait began
  };
  std::mutex mu;
  std::vector<Wait> waits;
  std::promise<void> ended;
  script(org("100", {}));
  api_cost::testing::set_loop_sleep([&](std::chrono::seconds d) {
    std::lock_guard lk(mu);
    waits.push_back({d, load_cache(dir).fetchedAt});
    if (waits.size() == 3) {
      ended.set_value();
      return false;
    }
    now += static_cast<uint64_t>(d.count());
    script(org("100", {}));
    return true;
  });
  spawn_refresh_loop(app->app());
  ASSERT_EQ(ended.get_future().wait_for(120s), std::future_status::ready);
  std::lock_guard lk(mu);
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0].length, 20s);
  EXPECT_EQ(waits[0].fetchedAt, std::nullopt) << "nothing is fetched before the first wait";
  EXPECT_EQ(waits[1].length, 900s);
  EXPECT_EQ(waits[1].fetchedAt, kNow + 20);
  EXPECT_EQ(waits[2].length, 900s);
  EXPECT_EQ(waits[2].fetchedAt, kNow + 920);
}

// ---- through the zebk-ipc harness ------------------------------------------

// Today in UTC as "YYYY-MM-DD" and "YYYY-MM" (the harness runs on the real
// clock).
std::pair<std::string, std::string> today() {
  const std::string d = day_str(day_of(static_cast<uint64_t>(std::time(nullptr))));
  return {d, d.substr(0, 7)};
}

class SpendHarness : public BudgetPush {
 protected:
  void SetUp() override {
    if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
    BudgetPush::SetUp();
    api_cost::testing::set_clock({});
    std::tie(day, month) = today();
  }
  zk_test::IpcClient::Options options() {
    zk_test::IpcClient::Options o;
    o.keep_events = false;
    return o;
  }
  // The month moved while the test ran (just after midnight at a month's
  // end): its expectations no longer hold.
  bool month_moved() { return today().second != month; }

  std::string day, month;
};

TEST_F(SpendHarness, SnapshotAlertsThePhonesOnce) {
  pair_phones();
  script(org("4250", {}, day));
  zk_test::IpcClient ipc(options());
  // Without a force argument: the cache is missing, so it is fetched.
  auto first = ipc.call("api_cost_snapshot", json::object());
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  if (month_moved()) GTEST_SKIP() << "the month changed during the test";
  ASSERT_EQ(first["ok"]["services"].size(), 1u) << first.dump();
  EXPECT_NEAR(first["ok"]["services"][0]["budgetPct"].get<double>(), 85.0, 1e-9);
  EXPECT_EQ(received(), (std::vector<std::string>{
                            "ExpoPushToken[A] [API 요금] api / 이번 달 $42.50 / 예산 $50.00 (85%) / apiCost",
                            "ExpoPushToken[B] [API 요금] api / 이번 달 $42.50 / 예산 $50.00 (85%) / apiCost"}));
  EXPECT_EQ(alerts().count("api|" + month + "|80"), 1u);
  // Forced, but the cache is seconds old: nothing is fetched or sent.
  auto second = ipc.call("api_cost_snapshot", json{{"force", true}});
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_EQ(provider_requests(), 5u);
  EXPECT_TRUE(received().empty());
  auto refused = ipc.call("api_cost_snapshot", json{{"force", "yes"}});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
}

TEST_F(SpendHarness, SnapshotWithNoPhoneRecordsTheAlert) {
  script(org("4250", {}, day));
  zk_test::IpcClient ipc(options());
  auto r = ipc.call("api_cost_snapshot", json{{"force", false}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  if (month_moved()) GTEST_SKIP() << "the month changed during the test";
  EXPECT_EQ(alerts().count("api|" + month + "|80"), 1u);
  EXPECT_TRUE(received().empty());
}

TEST_F(SpendHarness, KeySwitchCommands) {
  // The organisation is fetched in process; the harness reads the cache.
  api_cost::testing::set_clock([] { return static_cast<uint64_t>(std::time(nullptr)); });
  script(org("100", {{"key_1", "active"}, {"key_tab", "active"}}, day));
  ASSERT_FALSE(refresh_with(app->app().state<ApiCostState>(), false, [](auto&, auto&) { return true; }));
  api_cost::testing::set_clock({});
  {
    Cache c = load_cache(dir);
    ASSERT_EQ(c.anthropic.scopes.size(), 2u);
    for (auto& scope : c.anthropic.scopes) {
      if (scope.id != "ws_a") continue;
      for (auto& k : scope.keys)
        if (k.id == "key_tab") k.alias = "ci\tbot";
      scope.keys.push_back(KeyInfo{"key_blank", "", "active", std::nullopt});
    }
    ASSERT_FALSE(save_cache(dir, c));
  }
  provider_fake::server().clear_requests();
  zk_test::IpcClient ipc(options());
  auto err = [&](const json& args) {
    auto a = ipc.call("api_cost_key_set_status", args);
    return a.contains("err") ? a["err"].get<std::string>() : "ok: " + a.dump();
  };
  auto args = [](const std::string& provider, const std::string& id, bool active, bool confirmed) {
    return json{{"provider", provider}, {"keyId", id}, {"active", active}, {"confirmed", confirmed}};
  };

  struct Refusal {
    json args;
    std::string expect;
  };
  const std::vector<Refusal> refusals = {
      {args("openai", "bad.id", false, false), "openai_no_disable"},
      {args("anthropic", "bad.id", false, false), "not_confirmed"},
      {args("anthropic", std::string(101, 'k'), false, true), "response_invalid"},
      {args("anthropic", "key.1", false, true), "response_invalid"},
      {args("anthropic", "key/1", false, true), "response_invalid"},
      {args("anthropic", "key_none", false, true), "unknown_key"},
      {args("anthropic", "key_loose", false, true), "unknown_key"},
  };
  for (const auto& r : refusals) EXPECT_EQ(err(r.args), r.expect) << r.args.dump();
  auto missing = ipc.call("api_cost_key_set_status", json{{"provider", "anthropic"}, {"keyId", "key_1"}, {"active", false}});
  EXPECT_NE(missing.value("err", std::string()).find("confirmed"), std::string::npos) << missing.dump();
  EXPECT_EQ(provider_requests(), 0u);
  EXPECT_FALSE(fsys::exists(dir / kAuditFile));

  const std::string time_re = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
  // Switched off: one audit line, the key shown inactive.
  script(json::array({echo("inactive")}));
  auto off = ipc.call("api_cost_key_set_status", args("anthropic", "key_tab", false, true));
  ASSERT_TRUE(off.contains("ok")) << off.dump();
  bool shown = false;
  for (const auto& k : off["ok"]["services"][0]["anthropic"]["keys"])
    if (k["id"] == "key_tab") shown = k["status"] == "inactive";
  EXPECT_TRUE(shown) << off.dump();
  EXPECT_TRUE(std::regex_match(slurp(dir / kAuditFile), std::regex(time_re + "\tanthropic\tci bot\tdisable\n")))
      << slurp(dir / kAuditFile);
  struct stat st {};
  ASSERT_EQ(::stat((dir / kAuditFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A key without a name; then a refusal by the provider leaves the cache.
  script(json::array({echo("inactive")}));
  ASSERT_TRUE(ipc.call("api_cost_key_set_status", args("anthropic", "key_blank", false, true)).contains("ok"));
  const std::string cache_before = slurp(dir / kCacheFile);
  script(json::array({json{{"status", 503}, {"body", "{}"}}}));
  EXPECT_EQ(err(args("anthropic", "key_1", false, true)), "http_503");
  EXPECT_EQ(provider_requests(), 1u) << "a switch is never retried";
  EXPECT_EQ(slurp(dir / kCacheFile), cache_before);

  // Switched on at the provider, but the cache cannot be saved: "storage",
  // and the log still holds the success.
  const fsys::path release = scratch / "release-switch";
  json held = echo("active");
  held["hold_until"] = release.string();
  script(json::array({held}));
  auto pending = ipc.send("api_cost_key_set_status", args("anthropic", "key_tab", true, true));
  ASSERT_TRUE(eventually([&] { return provider_requests() == 1; }));
  fsys::remove(dir / kCacheFile);
  fsys::create_directories(dir / kCacheFile / "in-the-way");
  std::ofstream(release) << "go";
  auto stored = ipc.wait_answer(pending);
  fsys::remove_all(dir / kCacheFile);
  EXPECT_EQ(stored.value("err", std::string()), "storage") << stored.dump();

  EXPECT_TRUE(std::regex_match(slurp(dir / kAuditFile),
                               std::regex(time_re + "\tanthropic\tci bot\tdisable\n" + time_re +
                                          "\tanthropic\t\\(이름 없음\\)\tdisable\n" + time_re +
                                          "\tanthropic\talias key_1\tdisable_failed\n" + time_re +
                                          "\tanthropic\tci bot\tenable\n")))
      << slurp(dir / kAuditFile);
}

}  // namespace
