#include <gtest/gtest.h>

#include "apikeys/api_err.h"
#include "apikeys/providers.h"
#include "framework/civil_date.h"

namespace {

using api_cost::ApiErr;

TEST(SpendShared, ErrorCodes) {
  using K = ApiErr::Kind;
  struct Case {
    ApiErr e;
    const char* code;
  } cases[] = {
      {{K::NoKey}, "no_key"},       {{K::Auth}, "auth"},        {{K::RateLimit}, "rate_limit"},
      {ApiErr::http(404), "http_404"}, {ApiErr::http(302), "http_302"}, {{K::Network}, "network"},
      {{K::ResponseLarge}, "response_large"}, {{K::ResponseInvalid}, "response_invalid"},
      {api_cost::kStorage, "storage"}, {api_cost::kInternal, "internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.code(), c.code);
}

TEST(SpendShared, CalendarDates) {
  struct Case {
    int64_t day;
    const char* text;
  } cases[] = {
      {0, "1970-01-01"},       {19'783, "2024-03-01"}, {19'782, "2024-02-29"}, {-1, "1969-12-31"},
      {-719'468, "0000-03-01"}, {2'932'896, "9999-12-31"}, {11'016, "2000-02-29"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_cost::day_str(c.day), c.text) << c.day;
    const auto d = fw::civil_from_days(c.day);
    EXPECT_EQ(fw::days_from_civil(d.year, d.month, d.day), c.day) << c.day;
  }
  EXPECT_EQ(api_cost::month_str(2024, 3), "2024-03");
  EXPECT_EQ(api_cost::day_of(86'399), 0);
  EXPECT_EQ(api_cost::day_of(86'400), 1);
}

TEST(SpendShared, NamesThatLookLikeKeysAreHidden) {
  const std::string hidden = api_cost::kNameHidden;
  const std::string run33(33, 'a');
  struct Case {
    std::string in;
    std::string name;   // safe_name
    std::string alias;  // safe_alias
  } cases[] = {
      {"Production", "Production", "Production"},
      {"my sk-proj-abc", hidden, hidden},
      {"key SK_live", hidden, hidden},
      {"token=ghp_abc", hidden, hidden},
      {"(github_pat_11", hidden, hidden},
      {"AKIAEXAMPLE", hidden, hidden},
      {"x:eyJhbGciOi", hidden, hidden},
      {"Bearer abc", hidden, hidden},
      {"team-api03-x", hidden, hidden},
      {"ADMIN01 key", hidden, hidden},
      {"a" + run33, hidden, hidden},
      {std::string(25, 'a') + "-" + std::string(25, 'b'), std::string(25, 'a') + "-" + std::string(25, 'b'),
       std::string(25, 'a') + "-" + std::string(25, 'b')},
      {"claude-3-5-sonnet-20241022", "claude-3-5-sonnet-20241022", "claude-3-5-sonnet-20241022"},
      {"desk-top", "desk-top", "desk-top"},
      {"   ", "   ", api_cost::kNameMissing},
      {"", "", api_cost::kNameMissing},
      {" a\tb\x01\xC2\x85 ", " ab ", "ab"},  // controls (tab and U+0085 included) dropped
      {"  공용 키  ", "  공용 키  ", "공용 키"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_cost::safe_name(c.in), c.name) << c.in;
    EXPECT_EQ(api_cost::safe_alias(c.in), c.alias) << c.in;
  }
}

TEST(SpendShared, NamesAreCutBeforeTrimming) {
  std::string words;
  while (words.size() < 100) words += "ab ";  // 102 characters of short words
  EXPECT_EQ(api_cost::safe_name(words), words.substr(0, 80));
  std::string seventy = words.substr(0, 70);
  // 60 characters kept ("ab ab ... ab " ends on a space), then trimmed.
  EXPECT_EQ(api_cost::safe_alias(seventy), words.substr(0, 59));
  std::string korean;
  for (int i = 0; i < 50; ++i) korean += "가 ";  // 100 characters, 200 bytes
  EXPECT_EQ(api_cost::safe_name(korean), korean.substr(0, 160));  // characters, not bytes
}

TEST(SpendShared, ClockIsWholeSecondsAndCanBeHeld) {
  api_cost::testing::set_clock([] { return uint64_t{1'700'000'000}; });
  EXPECT_EQ(api_cost::now_secs(), 1'700'000'000u);
  api_cost::testing::set_clock({});
  const auto before = static_cast<uint64_t>(time(nullptr));
  EXPECT_GE(api_cost::now_secs(), before);
}

TEST(SpendShared, ProviderRequestsCarryTheKeyTheProvidersWay) {
  using api_cost::providers::Provider;
  auto a = api_cost::providers::request(Provider::Anthropic, "GET", "/v1/organizations/me", "k1");
  EXPECT_EQ(a.url, api_cost::providers::base_url(Provider::Anthropic) + "/v1/organizations/me");
  EXPECT_EQ(a.headers, (std::vector<platform::http::Header>{{"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}}));
  EXPECT_FALSE(a.follow_redirects);
  auto o = api_cost::providers::request(Provider::OpenAI, "GET", "/v1/models", "k2");
  EXPECT_EQ(o.headers, (std::vector<platform::http::Header>{{"Authorization", "Bearer k2"}}));
  EXPECT_FALSE(o.follow_redirects);
}

}  // namespace
