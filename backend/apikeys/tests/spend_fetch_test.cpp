#include <gtest/gtest.h>

#include "apikeys/api_cost.h"
#include "apikeys/spend_fetch.h"
#include "framework/fs.h"
#include "testing/source_dir.h"
#include "apikeys/tests/provider_fake.h"
#include "framework/civil_date.h"

namespace {

using namespace api_cost;
using nlohmann::json;

json ok(const json& body) { return json{{"body", body.dump()}}; }
json status(int s) { return json{{"status", s}, {"body", "{}"}}; }

std::string code_of(const ApiResult<fw::Json>& r) { return r ? "ok" : r.error().code(); }

uint64_t at(int64_t y, unsigned m, unsigned d, unsigned hour = 12) {
  return static_cast<uint64_t>(fw::days_from_civil(y, m, d)) * 86'400 + hour * 3'600;
}

std::vector<std::string> paths() {
  std::vector<std::string> out;
  for (const auto& r : provider_fake::server().requests()) out.push_back(r.method + " " + r.path);
  return out;
}

void script(const json& answers) {
  provider_fake::server().script(provider_fake::fresh(answers));
  provider_fake::server().clear_requests();
  provider_fake::take_pauses();
}

std::string scopes_json(const std::vector<Scope>& scopes) {
  Cache c;
  c.anthropic.scopes = scopes;
  return cache_json(c)["anthropic"]["scopes"].dump();
}

TEST(SpendRequest, AnswersRetriesAndBodyCap) {
  provider_fake::world();
  const std::string big(kMaxBody - 2, 'a');
  struct Row {
    const char* name;
    json answers;
    const char* method;
    std::string expect;
    size_t requests;
    size_t pauses;
  };
  const std::vector<Row> rows = {
      {"empty 2xx body", json::array({json{{"body", ""}}}), "GET", "response_invalid", 1, 0},
      {"2xx not JSON", json::array({json{{"body", "<html>"}}}), "GET", "response_invalid", 1, 0},
      {"any JSON value", json::array({json{{"body", "[1]"}}}), "GET", "ok", 1, 0},
      {"redirect not followed", json::array({json{{"status", 302}, {"headers", {{"Location", "/x"}}}}}), "GET",
       "http_302", 1, 0},
      {"GET 503 then 200", json::array({status(503), ok({{"a", 1}})}), "GET", "ok", 2, 1},
      {"GET 503 twice", json::array({status(503), status(503), ok({})}), "GET", "http_503", 2, 1},
      {"GET 429 twice", json::array({status(429), status(429), ok({})}), "GET", "rate_limit", 2, 1},
      {"POST 503 once", json::array({status(503), ok({})}), "POST", "http_503", 1, 0},
      {"401 never retried", json::array({status(401), ok({})}), "GET", "auth", 1, 0},
      {"403 is auth", json::array({status(403), ok({})}), "GET", "auth", 1, 0},
      {"other 4xx not retried", json::array({status(404), ok({})}), "GET", "http_404", 1, 0},
      {"exactly the cap", json::array({json{{"body", "\"" + big + "\""}}}), "GET", "ok", 1, 0},
      {"one byte over", json::array({json{{"body", "\"" + big + "a\""}}}), "GET", "response_large", 1, 0},
      {"announced 9 MB", json::array({json{{"body", "{}"}, {"length", 9 * 1024 * 1024}}}), "GET", "response_large", 1,
       0},
  };
  auto c = client();
  ASSERT_TRUE(c);
  const std::string url = build_url(providers::base_url(Provider::Anthropic), "/v1/x", {});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    script(row.answers);
    auto r = send_json(*c, row.method, url, "k-1", false,
                       std::string(row.method) == "POST" ? std::optional<std::string>("{}") : std::nullopt);
    EXPECT_EQ(code_of(r), row.expect);
    EXPECT_EQ(provider_fake::server().requests().size(), row.requests);
    auto pauses = provider_fake::take_pauses();
    ASSERT_EQ(pauses.size(), row.pauses);
    for (auto p : pauses) EXPECT_EQ(p, std::chrono::milliseconds(500));
  }
}

TEST(SpendRequest, CredentialsEachProvidersWay) {
  provider_fake::world();
  auto c = client();
  ASSERT_TRUE(c);
  script(json::array({ok({{"status", "inactive"}})}));
  auto a = send_json(*c, "POST", build_url(providers::base_url(Provider::Anthropic), "/v1/p", {}), "ant-key", false,
                     std::string(R"J({"status":"inactive"})J"));
  ASSERT_TRUE(a);
  auto b = get(*c, build_url(providers::base_url(Provider::OpenAI), "/v1/q", {{"a b", "c&d"}}), "oa-key", true);
  ASSERT_TRUE(b);
  auto reqs = provider_fake::server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("x-api-key"), "ant-key");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(reqs[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"J({"status":"inactive"})J");
  EXPECT_EQ(reqs[1].path, "/v1/q?a+b=c%26d");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer oa-key");
  EXPECT_EQ(reqs[1].header("x-api-key"), std::nullopt);
  EXPECT_EQ(reqs[1].body, "");
}

// A stored key with a line break or another control character would end
// the header and start one of the key's choosing: it is never sent.
TEST(SpendRequest, AKeyThatCannotBeAHeaderIsNoKeyAndNothingIsSent) {
  provider_fake::world();
  auto c = client();
  ASSERT_TRUE(c);
  const std::string url = build_url(providers::base_url(Provider::OpenAI), "/v1/q", {});
  for (const std::string& key : std::vector<std::string>{"k\r\nX-Injected: 1", std::string("k\0x", 3), "k\x7F", "k\x01"}) {
    for (bool bearer : {true, false}) {
      script(json::array({ok({})}));
      EXPECT_EQ(code_of(send_json(*c, "POST", url, key, bearer, std::string("{}"))), "no_key");
      EXPECT_EQ(code_of(get(*c, url, key, bearer)), "no_key");
      EXPECT_TRUE(provider_fake::server().requests().empty());
    }
  }
  script(json::array({ok({})}));
  EXPECT_EQ(code_of(get(*c, url, "k\tab", true)), "ok") << "a tab may stand in a header value";
}

TEST(SpendRequest, CertificateFromAnotherAuthorityIsNetwork) {
  auto& w = provider_fake::world();
  http_fake::make_certificate(w.root / "other", "tls");
  const std::string ca = std::getenv("ZK_TEST_PROVIDER_CA");
  ::setenv("ZK_TEST_PROVIDER_CA", (w.root / "other" / "tls.pem").c_str(), 1);
  auto c = client();
  ::setenv("ZK_TEST_PROVIDER_CA", ca.c_str(), 1);
  ASSERT_TRUE(c);
  script(json::array({ok({{"data", json::array()}})}));
  auto r = fetch_anthropic(*c, "k", at(2026, 3, 5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "network");
  EXPECT_TRUE(provider_fake::server().requests().empty());
}

TEST(SpendRequest, NextPageToken) {
  struct Row {
    json page;
    std::string expect;  // the token, "-" for none, or the error code
  };
  const std::vector<Row> rows = {
      {json{{"has_more", true}}, "response_invalid"},
      {json{{"has_more", true}, {"next_page", std::string(513, 'a')}}, "response_invalid"},
      {json{{"has_more", true}, {"next_page", std::string(512, 'a')}}, std::string(512, 'a')},
      {json{{"has_more", true}, {"next_page", "a b"}}, "response_invalid"},
      {json{{"has_more", true}, {"next_page", ""}}, "response_invalid"},
      {json{{"has_more", true}, {"next_page", 7}}, "response_invalid"},
      {json{{"has_more", true}, {"next_page", "Zz09_=+/.-"}}, "Zz09_=+/.-"},
      {json{{"has_more", "true"}, {"next_page", "x y"}}, "-"},
      {json{{"has_more", false}, {"next_page", "x y"}}, "-"},
      {json::array(), "-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page.dump().substr(0, 60));
    auto r = next_page(fw::Json::parse(row.page.dump()));
    std::string got = !r ? r.error().code() : (*r ? **r : std::string("-"));
    EXPECT_EQ(got, row.expect);
  }
}

TEST(SpendKeys, ReadFromTheKeychainFileStoreOnce) {
  provider_fake::world();
  provider_fake::set_admin_key(Provider::Anthropic, "sk-admin-1\n");
  auto k = read_key(Provider::Anthropic);
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, "sk-admin-1");
  // Kept in memory: the store is not asked again until forgotten.
  auto file = provider_fake::world().home / ".zeb-korvane/credentials" /
              platform::keychain::credential_file_name("anthropic-admin", "zebworks");
  std::filesystem::remove(file);
  EXPECT_EQ(*read_key(Provider::Anthropic), "sk-admin-1");
  forget_key(Provider::Anthropic);
  EXPECT_EQ(read_key(Provider::Anthropic).error().code(), "no_key");

  provider_fake::set_admin_key(Provider::OpenAI, "   \n");
  EXPECT_EQ(read_key(Provider::OpenAI).error().code(), "no_key");
  provider_fake::set_admin_key(Provider::OpenAI, "sk-\xff\xfe");
  EXPECT_EQ(read_key(Provider::OpenAI).error().code(), "no_key");
  provider_fake::set_admin_key(Provider::OpenAI, std::nullopt);
}

// A small Anthropic organisation as its admin interface lists it.
json anthropic_org() {
  json ws1 = {{"data", json::array({{{"id", "ws_b"}, {"name", "beta"}, {"archived_at", nullptr}},
                                    {{"id", "ws_old"}, {"name", "Old"}, {"archived_at", "2025-01-01T00:00:00Z"}}})},
              {"has_more", true},
              {"last_id", "ws_old"}};
  json ws2 = {{"data", json::array({{{"id", "ws_a"}, {"name", "Alpha"}}, {{"id", "ws_c"}, {"name", 5}}})},
              {"has_more", false}};
  json keys = {{"data", json::array({
                            {{"id", "key_1"}, {"name", "ci\tbot"}, {"status", "active"}, {"workspace_id", "ws_a"}},
                            {{"id", "key_2"}, {"status", "inactive"}, {"workspace_id", nullptr}},
                            {{"id", "key_3"}, {"name", "gone"}, {"status", "archived"}, {"workspace_id", "ws_a"}},
                            {{"id", "key_4"}, {"name", "org"}, {"scope", {{"type", "organization"}}}},
                        })},
               {"has_more", false}};
  json daily1 = {{"data", json::array({{{"starting_at", "2025-12-31T00:00:00Z"},
                                        {"results", json::array({{{"amount", "1234"}, {"workspace_id", "ws_a"}},
                                                                 {{"amount", "50.5"}, {"workspace_id", nullptr}}})}}})},
                 {"has_more", true},
                 {"next_page", "page_2"}};
  json daily2 = {{"data", json::array({{{"starting_at", "2026-01-02T00:00:00Z"},
                                        {"results", json::array({{{"amount", "-100"}, {"workspace_id", "ws_a"}},
                                                                 {{"amount", "300"}, {"workspace_id", "ws_a"}}})}}})},
                 {"has_more", false}};
  json models = {{"data", json::array({{{"starting_at", "2026-01-02T00:00:00Z"},
                                        {"results", json::array({{{"amount", "200"}, {"workspace_id", "ws_a"},
                                                                  {"model", "claude-small"}},
                                                                 {{"amount", "900"}, {"workspace_id", "ws_a"},
                                                                  {"model", "claude-big"}},
                                                                 {{"amount", "1"}, {"workspace_id", "ws_a"}}})}}})}};
  json usage = {{"data", json::array({{{"starting_at", "2026-01-02T00:00:00Z"},
                                       {"results", json::array({{{"workspace_id", "ws_a"},
                                                                 {"model", "claude-big"},
                                                                 {"uncached_input_tokens", 10},
                                                                 {"cache_read_input_tokens", 20},
                                                                 {"output_tokens", 30},
                                                                 {"cache_creation",
                                                                  {{"ephemeral_1h_input_tokens", 40},
                                                                   {"ephemeral_5m_input_tokens", -5}}}},
                                                                {{"workspace_id", "ws_a"},
                                                                 {"model", "claude-usage-only"},
                                                                 {"output_tokens", 7},
                                                                 {"uncached_input_tokens", 1.5}}})}}})}};
  return json::array({ok(ws1), ok(ws2), ok(keys), ok(daily1), ok(daily2), ok(models), ok(usage)});
}

TEST(SpendFetch, AnthropicOrganisation) {
  provider_fake::world();
  script(anthropic_org());
  auto c = client();
  auto r = fetch_anthropic(*c, "sk-admin", at(2026, 1, 15));
  ASSERT_TRUE(r) << r.error().code();
  const std::vector<std::string> want_paths = {
      "GET /v1/organizations/workspaces?limit=1000",
      "GET /v1/organizations/workspaces?limit=1000&after_id=ws_old",
      "GET /v1/organizations/api_keys?limit=1000",
      "GET /v1/organizations/cost_report?starting_at=2025-12-01T00%3A00%3A00Z&bucket_width=1d&group_by%5B%5D="
      "workspace_id&limit=31",
      "GET /v1/organizations/cost_report?starting_at=2025-12-01T00%3A00%3A00Z&bucket_width=1d&group_by%5B%5D="
      "workspace_id&limit=31&page=page_2",
      "GET /v1/organizations/cost_report?starting_at=2026-01-01T00%3A00%3A00Z&bucket_width=1d&group_by%5B%5D="
      "workspace_id&limit=31&group_by%5B%5D=description",
      "GET /v1/organizations/usage_report/messages?starting_at=2026-01-01T00%3A00%3A00Z&bucket_width=1d&group_by%5B%"
      "5D=workspace_id&limit=31&group_by%5B%5D=model",
  };
  EXPECT_EQ(paths(), want_paths);
  EXPECT_EQ(scopes_json(*r),
            R"J([{"id":"ws_a","name":"Alpha","days":{"2025-12-31":12.34,"2026-01-02":2.0},"models":[)J"
            R"J({"model":"claude-big","usd":9.0,"tokens":100},{"model":"claude-small","usd":2.0,"tokens":null},)J"
            R"J({"model":"(기타)","usd":0.01,"tokens":null},{"model":"claude-usage-only","usd":0.0,"tokens":7}],)J"
            R"J("keys":[{"id":"key_1","alias":"cibot","status":"active","lastUsed":null}]},)J"
            R"J({"id":"ws_b","name":"beta","days":{},"models":[],"keys":[]},)J"
            R"J({"id":"default","name":"Default","days":{"2025-12-31":0.505},"models":[],)J"
            R"J("keys":[{"id":"key_2","alias":"(이름 없음)","status":"inactive","lastUsed":null}]},)J"
            R"J({"id":"ws_c","name":"ws_c","days":{},"models":[],"keys":[]}])J");
}

TEST(SpendFetch, AnthropicInvalidAnswers) {
  provider_fake::world();
  const json empty = ok({{"data", json::array()}});
  auto cost = [](json results, std::string date = "2026-01-02T00:00:00Z") {
    return ok({{"data", json::array({{{"starting_at", date}, {"results", results}}})}});
  };
  struct Row {
    const char* name;
    json answers;
  };
  const std::vector<Row> rows = {
      {"workspace id with a dot", json::array({ok({{"data", json::array({{{"id", "ws.1"}}})}})})},
      {"workspace id of 101 bytes", json::array({ok({{"data", json::array({{{"id", std::string(101, 'w')}}})}})})},
      {"element not an object", json::array({ok({{"data", json::array({"ws"})}})})},
      {"data not an array", json::array({ok({{"data", json::object()}})})},
      {"key without id", json::array({empty, ok({{"data", json::array({json::object()})}})})},
      {"amount in exponent form", json::array({empty, empty, cost(json::array({{{"amount", "1e3"}}}))})},
      {"amount a number", json::array({empty, empty, cost(json::array({{{"amount", 12}}}))})},
      {"amount of two points", json::array({empty, empty, cost(json::array({{{"amount", "1.2.3"}}}))})},
      {"amount not finite", json::array({empty, empty, cost(json::array({{{"amount", "9" + std::string(400, '9')}}}))})},
      {"bad date", json::array({empty, empty, cost(json::array(), "2026/01/02")})},
      {"results missing", json::array({empty, empty, ok({{"data", json::array({{{"starting_at", "2026-01-02"}}})}})})},
      {"has_more without next_page", json::array({empty, empty, ok({{"data", json::array()}, {"has_more", true}})})},
  };
  auto c = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    script(row.answers);
    auto r = fetch_anthropic(*c, "k", at(2026, 1, 15));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "response_invalid");
  }
}

TEST(SpendFetch, ListingEndsQuietlyAtTwelvePages) {
  provider_fake::world();
  json pages = json::array();
  for (int i = 0; i < 12; ++i)
    pages.push_back(ok({{"data", json::array({{{"id", "ws_" + std::to_string(i)}}})},
                        {"has_more", true},
                        {"last_id", "ws_" + std::to_string(i)}}));
  // What a thirteenth request would get: never asked.
  pages.push_back(ok({{"data", json::array()}}));
  script(pages);
  auto c = client();
  auto r = fetch_anthropic(*c, "k", at(2026, 1, 15));
  ASSERT_TRUE(r) << r.error().code();
  EXPECT_EQ(r->size(), 12u);
  auto got = paths();
  ASSERT_GE(got.size(), 13u);
  EXPECT_EQ(got[11], "GET /v1/organizations/workspaces?limit=1000&after_id=ws_10");
  EXPECT_EQ(got[12], "GET /v1/organizations/api_keys?limit=1000");
}

TEST(SpendFetch, OpenAIOrganisation) {
  provider_fake::world();
  const uint64_t now = at(2026, 3, 10);
  const uint64_t feb = static_cast<uint64_t>(fw::days_from_civil(2026, 2, 1)) * 86'400;
  const uint64_t mar = static_cast<uint64_t>(fw::days_from_civil(2026, 3, 1)) * 86'400;
  json projects = {{"data", json::array({{{"id", "proj_web"}, {"name", "web"}},
                                         {{"id", "proj_gone"}, {"name", "gone"}, {"status", "archived"}},
                                         {{"id", "proj_api"}}})},
                   {"has_more", true}};
  json projects2 = {{"data", json::array()}, {"has_more", false}};
  json keys_web = {{"data", json::array({{{"id", "key_w"}, {"name", "deploy"}, {"last_used_at", 1700000000}},
                                         {{"id", "key_x"}, {"last_used_at", -1}}})}};
  json keys_api = {{"data", json::array()}};
  auto result = [](json amount, std::string project, std::string item, json qty, std::string unit) {
    json r = {{"amount", amount}, {"project_id", project}, {"line_item", item}};
    if (!qty.is_null()) r["quantity"] = qty;
    if (!unit.empty()) r["quantity_unit"] = unit;
    return r;
  };
  json costs1 = {
      {"data",
       json::array({{{"start_time", feb + 86'400},
                     {"results", json::array({result({{"value", 4.0}, {"currency", "usd"}}, "proj_web", "gpt-a", 2.5,
                                                     "1000_tokens")})}}})},
      {"has_more", true},
      {"next_page", "tok/2="}};
  json costs2 = {
      {"data",
       json::array({{{"start_time", mar + 86'400},
                     {"results", json::array({result({{"value", 1.5}, {"currency", "USD"}}, "proj_web", "gpt-a", 2.5,
                                                     "1000_tokens"),
                                              result({{"value", 99.0}, {"currency", "eur"}}, "proj_web", "gpt-a", 1, "tokens"),
                                              result({{"value", 0.25}}, "proj_api", "gpt-b", 3.9, "tokens"),
                                              result({{"value", 0.5}, {"currency", "usd"}}, "proj_api", "gpt-c", 8, "images"),
                                              result({{"value", 2.0}}, "", "", nullptr, "")})}}})}};
  script(json::array({ok(projects), ok(projects2), ok(keys_web), ok(keys_api), ok(costs1), ok(costs2)}));
  auto c = client();
  auto r = fetch_openai(*c, "sk-oa", now);
  ASSERT_TRUE(r) << r.error().code();
  const std::string start = std::to_string(feb);
  const std::vector<std::string> want_paths = {
      "GET /v1/organization/projects?limit=100",
      "GET /v1/organization/projects?limit=100&after=proj_api",
      "GET /v1/organization/projects/proj_web/api_keys?limit=100",
      "GET /v1/organization/projects/proj_api/api_keys?limit=100",
      "GET /v1/organization/costs?start_time=" + start +
          "&bucket_width=1d&group_by=project_id&group_by=line_item&limit=180",
      "GET /v1/organization/costs?start_time=" + start +
          "&bucket_width=1d&group_by=project_id&group_by=line_item&limit=180&page=tok%2F2%3D",
  };
  EXPECT_EQ(paths(), want_paths);
  EXPECT_EQ(scopes_json(*r),
            R"J([{"id":"default","name":"Default","days":{"2026-03-02":2.0},"models":[{"model":"(기타)","usd":2.0,"tokens":null}],"keys":[]},)J"
            R"J({"id":"proj_api","name":"proj_api","days":{"2026-03-02":0.75},"models":[)J"
            R"J({"model":"gpt-c","usd":0.5,"tokens":null},{"model":"gpt-b","usd":0.25,"tokens":3}],"keys":[]},)J"
            R"J({"id":"proj_web","name":"web","days":{"2026-02-02":4.0,"2026-03-02":1.5},"models":[)J"
            R"J({"model":"gpt-a","usd":1.5,"tokens":2500}],"keys":[)J"
            R"J({"id":"key_w","alias":"deploy","status":null,"lastUsed":1700000000},)J"
            R"J({"id":"key_x","alias":"(이름 없음)","status":null,"lastUsed":null}]}])J");
}

// A token quantity past what 64 bits hold (a broken answer) is held at the
// largest count: neither converted out of range nor wrapped by later rows.
TEST(SpendFetch, OpenAITokenCountsStayWithinSixtyFourBits) {
  provider_fake::world();
  const uint64_t mar = static_cast<uint64_t>(fw::days_from_civil(2026, 3, 1)) * 86'400;
  json none = {{"data", json::array()}, {"has_more", false}};
  auto row = [](double qty) {
    return json{{"amount", {{"value", 1.0}}}, {"project_id", "proj_a"}, {"line_item", "gpt-a"},
                {"quantity", qty}, {"quantity_unit", "1000_tokens"}};
  };
  json costs = {{"data", json::array({{{"start_time", mar + 86'400}, {"results", json::array({row(1e300), row(5)})}}})}};
  script(json::array({ok(none), ok(costs)}));
  auto r = fetch_openai(*client(), "sk-oa", at(2026, 3, 10));
  ASSERT_TRUE(r) << r.error().code();
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ((*r)[0].models.size(), 1u);
  EXPECT_EQ((*r)[0].models[0].tokens, std::optional<uint64_t>(UINT64_MAX));
}

// Amounts each finite whose sum is not are an invalid answer, never an
// infinite spend (which would trip every budget).
TEST(SpendFetch, AmountsThatSumPastFiniteAreInvalid) {
  provider_fake::world();
  const uint64_t mar = static_cast<uint64_t>(fw::days_from_civil(2026, 3, 1)) * 86'400;
  json none = {{"data", json::array()}, {"has_more", false}};
  json row = {{"amount", {{"value", 1e308}}}, {"project_id", "proj_a"}, {"line_item", "gpt-a"}};
  json costs = {{"data", json::array({{{"start_time", mar + 86'400}, {"results", json::array({row, row})}}})}};
  script(json::array({ok(none), ok(costs)}));
  auto r = fetch_openai(*client(), "sk-oa", at(2026, 3, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "response_invalid");
}

// One refresh of both organisations, as the file on disk holds it.
TEST(SpendFetch, RefreshedCacheFileOfBothOrganisations) {
  provider_fake::world();
  auto dir = *data_dir();
  std::filesystem::create_directories(dir);
  for (const char* f : {kSettingsFile, kCacheFile}) std::filesystem::remove(dir / f);
  provider_fake::set_admin_key(Provider::Anthropic, "sk-ant-admin");
  provider_fake::set_admin_key(Provider::OpenAI, "sk-oa-admin");
  const uint64_t now = at(2026, 1, 15);
  const uint64_t dec = static_cast<uint64_t>(fw::days_from_civil(2025, 12, 1)) * 86'400;
  json answers = anthropic_org();
  json cost = {{"amount", {{"value", 1.25}, {"currency", "usd"}}},
               {"project_id", "proj_web"},
               {"line_item", "gpt-a"},
               {"quantity", 3},
               {"quantity_unit", "1000_tokens"}};
  answers.push_back(ok({{"data", json::array({{{"id", "proj_web"}, {"name", "web"}}})}}));
  answers.push_back(ok({{"data", json::array({{{"id", "key_w"}, {"name", "deploy"}, {"last_used_at", 1767000000}}})}}));
  answers.push_back(ok({{"data", json::array({{{"start_time", dec + 32 * 86'400}, {"results", json::array({cost})}}})}}));
  script(answers);
  api_cost::testing::set_clock([now] { return now; });
  ApiCostState state;
  auto outcome = refresh_with(state, false, [](const std::string&, const std::string&) { return true; });
  api_cost::testing::set_clock({});
  ASSERT_FALSE(outcome) << outcome->code();
  EXPECT_EQ(provider_fake::server().requests().size(), 10u);
  EXPECT_EQ(fw::read_file(dir / kCacheFile).value(),
            fw::read_file(zk_test::source_path("backend/apikeys/tests/fixtures") / "refreshed-cache.json").value());
  provider_fake::set_admin_key(Provider::OpenAI, std::nullopt);
}

TEST(SpendFetch, AssemblyOrder) {
  ScopeList scopes = {{"s1", "beta"}, {"s2", "Alpha"}, {"s3", "alpha"}};
  Acc acc;
  acc.days["zz"]["2026-01-01"] = 1;
  auto out = assemble(scopes, acc, {{"kk", KeyInfo{"k", "a", std::nullopt, std::nullopt}}});
  std::vector<std::string> names;
  for (const auto& s : out) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "kk", "zz"}));
}

TEST(SpendFetch, MonthStarts) {
  EXPECT_EQ(rfc3339_day_start(2025, 12), "2025-12-01T00:00:00Z");
  EXPECT_EQ(rfc3339_day_start(987, 3), "0987-03-01T00:00:00Z");
}

}  // namespace

namespace {
// The provider origins are read once per process: the stand-in must be in
// place before any test of this binary asks for one.
struct FakeFirst : ::testing::Environment {
  void SetUp() override { provider_fake::world(); }
};
[[maybe_unused]] auto* const fake_first = ::testing::AddGlobalTestEnvironment(new FakeFirst);
}  // namespace
