#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "apikeys/api_cost.h"
#include "framework/fs.h"
#include "apikeys/key_switch.h"
#include "apikeys/tests/provider_fake.h"
#include "framework/civil_date.h"

namespace {

using namespace api_cost;
using nlohmann::json;

json ok(const json& body) { return json{{"body", body.dump()}}; }
const json kEmptyPage = ok({{"data", json::array()}});

const uint64_t kNow = static_cast<uint64_t>(fw::days_from_civil(2026, 1, 15)) * 86'400 + 12 * 3'600;

// An Anthropic organisation with one workspace "ws_a" that spent `cents`
// today, holding the given keys (id, status).
json org(const std::string& cents, const std::vector<std::pair<std::string, std::string>>& keys) {
  json list = json::array();
  for (const auto& [id, status] : keys)
    list.push_back({{"id", id}, {"name", "alias " + id}, {"status", status}, {"workspace_id", "ws_a"}});
  json daily = {{"data", json::array({{{"starting_at", "2026-01-15T00:00:00Z"},
                                       {"results", json::array({{{"amount", cents}, {"workspace_id", "ws_a"}}})}}})}};
  return json::array({ok({{"data", json::array({{{"id", "ws_a"}, {"name", "Team A"}}})}}), ok({{"data", list}}),
                      ok(daily), kEmptyPage, kEmptyPage});
}

json echo(const std::string& status) { return ok({{"id", "x"}, {"status", status}}); }

struct Sent {
  std::string title, body;
  bool operator==(const Sent&) const = default;
};

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_fake::world();
    dir = *data_dir();
    std::filesystem::create_directories(dir);
    for (const char* f : {kSettingsFile, kCacheFile, kAuditFile}) std::filesystem::remove(dir / f);
    provider_fake::set_admin_key(Provider::Anthropic, "sk-ant-admin");
    provider_fake::set_admin_key(Provider::OpenAI, std::nullopt);
    set_now(kNow);
    budget(50, true, false);
  }
  void TearDown() override { api_cost::testing::set_clock({}); }

  void set_now(uint64_t t) {
    now = t;
    api_cost::testing::set_clock([this] { return now; });
  }
  void budget(std::optional<double> usd, bool notify, bool auto_disable, std::string slug = "api") {
    Settings s = load_settings(dir).ok() ? *load_settings(dir) : Settings{};
    s.services.clear();
    s.mapping.clear();
    s.services[slug] = ServiceSettings{usd, notify, auto_disable};
    s.mapping[slug] = Mapping{"ws_a", std::nullopt, std::nullopt};
    ASSERT_FALSE(save_settings(dir, s));
  }
  void script(const json& answers) {
    provider_fake::server().script(provider_fake::fresh(answers));
    provider_fake::server().clear_requests();
  }
  ApiStatus run(bool force = false) {
    return refresh_with(state, force, [this](const std::string& t, const std::string& b) {
      sent.push_back({t, b});
      if (during_notify) during_notify();
      return notify_ok;
    });
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : provider_fake::server().requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::map<std::string, uint64_t> alerts() { return load_settings(dir)->alertsSent; }
  std::string audit() {
    std::ifstream in(dir / kAuditFile);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir;
  ApiCostState state;
  uint64_t now = 0;
  std::vector<Sent> sent;
  bool notify_ok = true;
  std::function<void()> during_notify;
};

TEST_F(Refresh, AsksTheProvidersOnlyWhenTheCacheIsOldEnough) {
  struct Row {
    int64_t age;  // now - fetchedAt
    bool force;
    bool fetches;
  };
  const std::vector<Row> rows = {{299, false, false}, {300, false, true}, {31, true, true},
                                 {29, true, false},   {-600, false, false}, {-600, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.age) + (row.force ? " forced" : ""));
    Cache c;
    c.fetchedAt = static_cast<uint64_t>(static_cast<int64_t>(kNow) - row.age);
    ASSERT_FALSE(save_cache(dir, c));
    script(org("100", {}));
    EXPECT_FALSE(run(row.force));
    EXPECT_EQ(!methods().empty(), row.fetches);
    EXPECT_EQ(load_cache(dir).fetchedAt, row.fetches ? kNow : c.fetchedAt);
  }
}

TEST_F(Refresh, BudgetAlertsOncePerThresholdAndMonth) {
  script(org("4250", {}));
  ASSERT_FALSE(run());
  EXPECT_EQ(sent, (std::vector<Sent>{{"[API 요금] api", "이번 달 $42.50 / 예산 $50.00 (85%)"}}));
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow}}));

  // Still at 85 % a refresh later: nothing more.
  set_now(kNow + 300);
  script(org("4300", {}));
  ASSERT_FALSE(run());
  EXPECT_EQ(sent.size(), 1u);

  set_now(kNow + 600);
  script(org("6000", {}));
  ASSERT_FALSE(run());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (Sent{"[API 요금] api", "이번 달 $60.00 / 예산 $50.00 (120%)"}));
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow + 600}, {"api|2026-01|100", kNow + 600}}));
}

TEST_F(Refresh, StraightToOverBudgetRecordsBothThresholds) {
  script(org("2500", {}));
  ASSERT_FALSE(run());
  EXPECT_TRUE(sent.empty());
  set_now(kNow + 300);
  script(org("6000", {}));
  ASSERT_FALSE(run());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "이번 달 $60.00 / 예산 $50.00 (120%)");
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow + 300}, {"api|2026-01|100", kNow + 300}}));
}

TEST_F(Refresh, ServicesThatGetNoAlert) {
  struct Row {
    const char* name;
    std::optional<double> budget;
    bool notify;
    std::string slug = "api";
  };
  const std::vector<Row> rows = {{"notify off", 50, false},
                                 {"no budget", std::nullopt, true},
                                 {"budget 0", 0, true},
                                 {"slug the settings page would refuse", 50, true, "Api_1"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir / kCacheFile);
    budget(row.budget, row.notify, false, row.slug);
    script(org("9000", {}));
    ASSERT_FALSE(run());
    auto view = current_view(state);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->services.size(), 1u);
    EXPECT_EQ(view->services[0].slug, row.slug);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(alerts().empty());
  }
}

TEST_F(Refresh, FailedSendIsRetriedNextTime) {
  notify_ok = false;
  script(org("4250", {}));
  ASSERT_FALSE(run());
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(alerts().empty());
  notify_ok = true;
  set_now(kNow + 300);
  script(org("4250", {}));
  ASSERT_FALSE(run());
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(Refresh, NewMonthPrunesLastMonthsKeys) {
  Settings s = *load_settings(dir);
  s.alertsSent = {{"api|2025-12|80", 1}, {"api|2025-12|auto", 2}, {"junk", 3}, {"api|2026-01|80", 4}};
  ASSERT_FALSE(save_settings(dir, s));
  script(org("100", {}));
  ASSERT_FALSE(run());
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", 4}}));
}

TEST_F(Refresh, OverBudgetSwitchesActiveKeysOffOnce) {
  budget(50, false, true);
  json answers = org("6000", {{"key_1", "active"}, {"key_2", "active"}, {"key_3", "inactive"}});
  answers.push_back(echo("inactive"));
  answers.push_back(echo("inactive"));
  script(answers);
  ASSERT_FALSE(run());
  auto got = methods();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[5], "POST /v1/organizations/api_keys/key_1");
  EXPECT_EQ(got[6], "POST /v1/organizations/api_keys/key_2");
  EXPECT_EQ(provider_fake::server().requests()[5].body, R"({"status":"inactive"})");
  EXPECT_EQ(sent, (std::vector<Sent>{{"[API 요금] api", "예산을 넘어 Anthropic 키 2개를 자동으로 껐어요"}}));
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|auto", kNow}}));
  EXPECT_EQ(audit(), "2026-01-15T12:00:00Z\tapi\talias key_1\tauto_disable\n"
                     "2026-01-15T12:00:00Z\tapi\talias key_2\tauto_disable\n");
  const Cache after = load_cache(dir);
  ASSERT_EQ(after.anthropic.scopes.size(), 1u);
  for (const auto& k : after.anthropic.scopes[0].keys) EXPECT_EQ(k.status, "inactive") << k.id;

  // The provider still lists the keys as active: the recorded key stops a
  // second round this month.
  set_now(kNow + 300);
  script(org("6000", {{"key_1", "active"}, {"key_2", "active"}}));
  ASSERT_FALSE(run());
  EXPECT_EQ(methods().size(), 5u);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Refresh, OneFailedSwitchIsTriedAgainNextTime) {
  budget(50, false, true);
  json answers = org("6000", {{"key_1", "active"}, {"key_2", "active"}});
  answers.push_back(echo("inactive"));
  answers.push_back(json{{"status", 500}, {"body", "{}"}});
  script(answers);
  ASSERT_FALSE(run());
  EXPECT_EQ(methods().size(), 7u);
  EXPECT_EQ(sent, (std::vector<Sent>{{"[API 요금] api", "예산을 넘어 Anthropic 키 1개를 자동으로 껐어요"}}));
  EXPECT_TRUE(alerts().empty());
  EXPECT_NE(audit().find("\talias key_2\tauto_disable_failed\n"), std::string::npos);

  set_now(kNow + 300);
  answers = org("6000", {{"key_1", "inactive"}, {"key_2", "active"}});
  answers.push_back(echo("inactive"));
  script(answers);
  ASSERT_FALSE(run());
  auto got = methods();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[5], "POST /v1/organizations/api_keys/key_2");
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|auto", kNow + 300}}));
}

TEST_F(Refresh, OnlyInactiveKeysOrNoAdminKeyMeansNoSwitch) {
  budget(50, false, true);
  script(org("6000", {{"key_1", "inactive"}}));
  ASSERT_FALSE(run());
  EXPECT_EQ(methods().size(), 5u);
  EXPECT_TRUE(sent.empty());

  // Without an Anthropic admin key its part is emptied, not failed.
  provider_fake::set_admin_key(Provider::Anthropic, std::nullopt);
  set_now(kNow + 300);
  script(org("6000", {{"key_1", "active"}}));
  ASSERT_FALSE(run());
  EXPECT_TRUE(methods().empty());
  auto cache = load_cache(dir);
  EXPECT_EQ(cache.anthropic, ProviderCache{});
  EXPECT_EQ(cache.fetchedAt, kNow + 300);
}

TEST_F(Refresh, OpenAIOnlyServiceIsAlertedButNeverSwitched) {
  provider_fake::set_admin_key(Provider::Anthropic, std::nullopt);
  provider_fake::set_admin_key(Provider::OpenAI, "sk-oa-admin");
  Settings s = *load_settings(dir);
  s.services["api"] = ServiceSettings{50, true, true};
  s.mapping["api"] = Mapping{std::nullopt, "proj_api", std::nullopt};
  ASSERT_FALSE(save_settings(dir, s));
  const uint64_t day = static_cast<uint64_t>(fw::days_from_civil(2026, 1, 15)) * 86'400;
  json cost = {{"amount", {{"value", 60.0}, {"currency", "usd"}}}, {"project_id", "proj_api"}, {"line_item", "gpt-a"}};
  script(json::array({ok({{"data", json::array({{{"id", "proj_api"}, {"name", "Backend"}}})}}),
                      ok({{"data", json::array({{{"id", "key_o"}, {"name", "deploy"}}})}}),
                      ok({{"data", json::array({{{"start_time", day}, {"results", json::array({cost})}}})}})}));
  ASSERT_FALSE(run());
  for (const auto& m : methods()) EXPECT_EQ(m.rfind("GET ", 0), 0u) << m;
  EXPECT_EQ(sent, (std::vector<Sent>{{"[API 요금] api", "이번 달 $60.00 / 예산 $50.00 (120%)"}}));
  EXPECT_EQ(alerts(), (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow}, {"api|2026-01|100", kNow}}));
  EXPECT_FALSE(std::filesystem::exists(dir / kAuditFile));
}

TEST_F(Refresh, FailedFetchKeepsTheLastScopes) {
  script(org("100", {}));
  ASSERT_FALSE(run());
  const auto before = load_cache(dir).anthropic;
  set_now(kNow + 300);
  script(json::array({json{{"status", 401}, {"body", "{}"}}}));
  ASSERT_FALSE(run());
  auto part = load_cache(dir).anthropic;
  EXPECT_TRUE(part.connected);
  EXPECT_TRUE(part.failed);
  EXPECT_EQ(part.error, "auth");
  EXPECT_EQ(part.lastSuccess, kNow);
  EXPECT_EQ(part.scopes, before.scopes);
}

TEST_F(Refresh, SettingsSavedDuringTheRefreshAreKept) {
  script(org("4250", {}));
  // The user saves a new budget and mapping while the alert is on its way.
  during_notify = [this] {
    SettingsInput in;
    in.services["api"] = ServiceSettings{75, true, false};
    in.services["web"] = ServiceSettings{10, true, false};
    in.mapping["api"] = Mapping{"ws_a", std::nullopt, std::nullopt};
    ASSERT_TRUE(settings_set(state, in));
  };
  ASSERT_FALSE(run());
  auto s = *load_settings(dir);
  EXPECT_EQ(s.services.at("api").monthlyBudgetUsd, 75);
  EXPECT_TRUE(s.services.count("web"));
  EXPECT_EQ(s.alertsSent, (std::map<std::string, uint64_t>{{"api|2026-01|80", kNow}}));
}

// Key switching from the panel.
class KeySwitch : public Refresh {
 protected:
  void SetUp() override {
    Refresh::SetUp();
    script(org("100", {{"key_1", "active"}, {"key_tab", "active"}}));
    ASSERT_FALSE(run());
    // Aliases the provider could hand back.
    Cache c = load_cache(dir);
    c.anthropic.scopes[0].keys[1].alias = "ci\tbot";
    c.anthropic.scopes.push_back(Scope{"ws_free", "free", {}, {}, {KeyInfo{"key_free", "", "active", std::nullopt}}});
    // A workspace whose name is no service name and which no mapping names:
    // the view leaves it unassigned, so its keys belong to no service.
    c.anthropic.scopes.push_back(
        Scope{"ws_loose", "Loose Workspace", {}, {}, {KeyInfo{"key_loose", "", "active", std::nullopt}}});
    ASSERT_FALSE(save_cache(dir, c));
  }
  std::string code(const std::string& provider, const std::string& id, bool active, bool confirmed) {
    auto r = key_set_status(state, provider, id, active, confirmed);
    return r ? "ok" : r.error();
  }
};

TEST_F(KeySwitch, RefusalsBeforeAnyRequest) {
  struct Row {
    std::string provider, id;
    bool confirmed;
    std::string expect;
  };
  const std::vector<Row> rows = {
      {"openai", "key_1", false, "openai_no_disable"},
      {"anthropic", "bad.id", false, "not_confirmed"},
      {"anthropic", std::string(101, 'k'), true, "response_invalid"},
      {"anthropic", "a.b", true, "response_invalid"},
      {"anthropic", "a/b", true, "response_invalid"},
      {"anthropic", "key_none", true, "unknown_key"},
      {"anthropic", "key_loose", true, "unknown_key"},
  };
  script(json::array({echo("inactive")}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.provider + " " + row.id);
    EXPECT_EQ(code(row.provider, row.id, false, row.confirmed), row.expect);
  }
  EXPECT_TRUE(methods().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / kAuditFile));
}

TEST_F(KeySwitch, SwitchOffIsAuditedAndShown) {
  script(json::array({echo("inactive")}));
  auto view = key_set_status(state, "anthropic", "key_tab", false, true);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(methods(), (std::vector<std::string>{"POST /v1/organizations/api_keys/key_tab"}));
  auto found = find_key(*view, "key_tab");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key.status, "inactive");
  EXPECT_EQ(audit(), "2026-01-15T12:00:00Z\tanthropic\tci bot\tdisable\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / kAuditFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeySwitch, FailedSwitchLeavesTheCache) {
  const std::string before = fw::read_file(dir / kCacheFile).value();
  struct Row {
    json answer;
    std::string expect;
  };
  const std::vector<Row> rows = {{json{{"status", 401}, {"body", "{}"}}, "auth"},
                                 {echo("inactive"), "response_invalid"},
                                 {json{{"status", 503}, {"body", "{}"}}, "http_503"}};
  for (const auto& row : rows) {
    provider_fake::set_admin_key(Provider::Anthropic, "sk-ant-admin");
    script(json::array({row.answer, echo("inactive")}));
    EXPECT_EQ(code("anthropic", "key_1", true, true), row.expect);
    EXPECT_EQ(methods().size(), 1u);
  }
  EXPECT_EQ(fw::read_file(dir / kCacheFile).value(), before);
  EXPECT_EQ(audit(), "2026-01-15T12:00:00Z\tanthropic\talias key_1\tenable_failed\n"
                     "2026-01-15T12:00:00Z\tanthropic\talias key_1\tenable_failed\n"
                     "2026-01-15T12:00:00Z\tanthropic\talias key_1\tenable_failed\n");
}

TEST(AuditLine, FieldsAreCleaned) {
  EXPECT_EQ(audit_line(0, "anthropic", "", "disable"), "1970-01-01T00:00:00Z\tanthropic\t(이름 없음)\tdisable\n");
  EXPECT_EQ(audit_line(86'399, "a\nb", "x\ry", "auto-disable!"), "1970-01-01T23:59:59Z\ta b\tx y\tautodisable\n");
}

TEST_F(Refresh, AdminStatusWithoutOpenAIKey) {
  script(org("4250", {}));
  ASSERT_FALSE(run());
  auto s = admin_status(state);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].provider, "anthropic");
  EXPECT_EQ(s[0].state, "ok");
  EXPECT_DOUBLE_EQ(s[0].monthUsd, 42.5);
  EXPECT_EQ(s[1].provider, "openai");
  EXPECT_EQ(s[1].state, "notConnected");
  EXPECT_EQ(s[1].monthUsd, 0);
}

}  // namespace
