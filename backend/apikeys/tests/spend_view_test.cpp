/*
 * Checks how cached provider amounts, settings and a point in time become the view: which service
 * each scope belongs to, the sums by calendar day and month, budget levels and sort order. Most
 * tests build a Cache in memory with the helpers below and pass it to build_view with a fixed
 * time, so they need neither files nor the real clock. The last test goes through current_view
 * instead, with real files and an ApiCostState kept from call to call, to show that a changed
 * cache file is noticed.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "apikeys/spend_view.h"
#include "framework/civil_date.h"
#include "testing/test_support.h"

namespace {

using namespace api_cost;

// Seconds for one hour past midnight of the given day, so the time lies clearly inside that day
// and not on its edge.
uint64_t at(int64_t y, unsigned m, unsigned d) { return static_cast<uint64_t>(fw::days_from_civil(y, m, d)) * 86'400 + 3'600; }

// The two empty lists are the models and the keys, which these tests leave out.
Scope scope(std::string id, std::string name, std::map<std::string, double> days = {}) {
  return Scope{std::move(id), std::move(name), std::move(days), {}, {}};
}

// Both providers are connected without failure, with 100 and 200 as their last success. fetchedAt
// stays unset.
Cache connected(std::vector<Scope> anthropic, std::vector<Scope> openai = {}) {
  Cache c;
  c.anthropic = {true, false, std::nullopt, 100, std::move(anthropic)};
  c.openai = {true, false, std::nullopt, 200, std::move(openai)};
  return c;
}

// The pointer leads into `v` and is dead once `v` is assigned again, so the tests look rows up
// anew after each build_view. Null means no such row.
const ServiceView* row(const View& v, const std::string& slug) {
  for (const auto& r : v.services)
    if (r.slug == slug) return &r;
  return nullptr;
}

// Keeps the view's order, so comparing the result checks the sorting as well as the members.
std::vector<std::string> unassigned_ids(const View& v) {
  std::vector<std::string> out;
  for (const auto& u : v.unassigned) out.push_back(u.provider + ":" + u.scopeId);
  return out;
}

const uint64_t kNow = at(2024, 3, 15);

TEST(SpendView, NameMatchingAndExplicitMapping) {
  // Names are trimmed and lower-cased before they are matched. "default" stays unassigned although
  // its name "web" would be a valid slug, and of two scopes named "mobile" the first one wins.
  // "Varnel-U" must land on "varnel-you", which lower-casing alone would not give.
  Cache c = connected({scope("w1", "  API-Server "), scope("default", "web"), scope("w3", "two words"),
                       scope("w4", "billing")},
                      {scope("p1", "mobile"), scope("p2", "mobile"), scope("p3", "Varnel-U")});
  Settings s;
  auto v = build_view(c, s, kNow);
  ASSERT_TRUE(row(v, "api-server"));
  EXPECT_EQ(row(v, "api-server")->anthropic->scopeId, "w1");
  EXPECT_EQ(row(v, "api-server")->anthropic->scopeName, "  API-Server ");
  ASSERT_TRUE(row(v, "mobile"));
  EXPECT_EQ(row(v, "mobile")->openai->scopeId, "p1");
  ASSERT_TRUE(row(v, "varnel-you"));
  EXPECT_EQ(row(v, "varnel-you")->openai->scopeId, "p3");
  EXPECT_FALSE(row(v, "web"));
  // All amounts are zero here, and the expected order is then that of the cache, anthropic before
  // openai.
  EXPECT_EQ(unassigned_ids(v), (std::vector<std::string>{"anthropic:default", "anthropic:w3", "openai:p2"}));
  EXPECT_EQ(v.unassigned[1].scopeName, "two words");

  // Mapping the unmatched workspace claims it; mapping w4 to "api-server"
  // keeps it from "billing", and two services may share one scope.
  s.mapping["talk"] = {"w3", std::nullopt, std::nullopt};
  s.mapping["api-server"] = {"w4", std::nullopt, "gem"};
  s.mapping["shared"] = {"w4", "p2", std::nullopt};
  v = build_view(c, s, kNow);
  EXPECT_EQ(row(v, "talk")->anthropic->scopeId, "w3");
  EXPECT_EQ(row(v, "api-server")->anthropic->scopeId, "w4");
  EXPECT_EQ(row(v, "api-server")->geminiScope, "gem");
  EXPECT_EQ(row(v, "shared")->anthropic->scopeId, "w4");
  EXPECT_EQ(row(v, "shared")->openai->scopeId, "p2");
  // The row existed only through the name of w4, so it goes when mappings claim that scope.
  EXPECT_FALSE(row(v, "billing"));
  // w1 is named "api-server" but that service already holds w4: unassigned.
  EXPECT_EQ(unassigned_ids(v), (std::vector<std::string>{"anthropic:w1", "anthropic:default"}));
}

TEST(SpendView, UnicodeLowerCasingDecidesSlugs) {
  EXPECT_EQ(lower_full("ÀB\u212A"), "àbk");         // the Kelvin sign lower-cases to k
  EXPECT_EQ(lower_full("\u0130x"), "i\u0307x");      // İ keeps its dot: not a slug
  Cache c = connected({scope("w1", "\u212Aube"), scope("w2", "\u0130ce")});
  auto v = build_view(c, Settings{}, kNow);
  ASSERT_TRUE(row(v, "kube"));
  EXPECT_EQ(unassigned_ids(v), (std::vector<std::string>{"anthropic:w2"}));
}

TEST(SpendView, BudgetsAndLevels) {
  // Against a budget of 50, 40 is exactly 80 percent and already warns, and 50 is 100 percent and
  // already counts as over. The 99 of February must not enter the month of "z".
  Cache c = connected({scope("w1", "a", {{"2024-03-01", 40}}), scope("w2", "b", {{"2024-03-02", 50}}),
                       scope("w3", "z", {{"2024-03-03", 10}, {"2024-02-28", 99}})});
  Settings s;
  s.services["a"] = {50.0, true, false};
  s.services["b"] = {50.0, true, false};
  // A budget of zero gives no percentage, as there is nothing to divide by, and the level stays
  // "ok" despite the 10 spent.
  s.services["z"] = {0.0, true, false};
  // No scope belongs to this service; its settings entry alone is enough for a row.
  s.services["idle"] = {std::nullopt, false, true};
  auto v = build_view(c, s, kNow);
  EXPECT_EQ(*row(v, "a")->budgetPct, 80.0);
  EXPECT_EQ(row(v, "a")->level, "warn");
  EXPECT_EQ(row(v, "b")->level, "over");
  EXPECT_FALSE(row(v, "z")->budgetPct);
  EXPECT_EQ(row(v, "z")->level, "ok");
  EXPECT_EQ(row(v, "z")->monthUsd, 10.0);
  EXPECT_FALSE(row(v, "idle")->anthropic);
  EXPECT_FALSE(row(v, "idle")->notify);
  std::vector<std::string> order;
  for (const auto& r : v.services) order.push_back(r.slug);
  // Rows run from the highest month amount to the lowest: 50, 40, 10, 0.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "z", "idle"}));
}

TEST(SpendView, CalendarSums) {
  auto days_in = [](int64_t y, unsigned m, unsigned last) {
    std::map<std::string, double> d;
    // Each day costs 1, so a sum is simply the number of days counted.
    for (unsigned i = 1; i <= last; ++i) d[day_str(fw::days_from_civil(y, m, i))] = 1;
    return d;
  };
  // Last month is summed up to the same day number, or to its end when it is shorter: 31 March
  // 2024 takes all 29 days of February. 1 January has to step back into the old year and takes 1
  // December only.
  struct Case {
    const char* name;
    uint64_t now;
    std::map<std::string, double> days;
    double last_month_same_day;
  } cases[] = {
      {"31 March, leap year", at(2024, 3, 31), days_in(2024, 2, 29), 29},
      {"31 March", at(2023, 3, 31), days_in(2023, 2, 28), 28},
      {"1 January", at(2024, 1, 1), days_in(2023, 12, 31), 1},
      {"15 March", at(2024, 3, 15), days_in(2024, 2, 29), 15},
  };
  for (const auto& c : cases) {
    auto v = build_view(connected({scope("w1", "a", c.days)}), Settings{}, c.now);
    EXPECT_EQ(v.summary.lastMonthSameDayUsd, c.last_month_same_day) << c.name;
    EXPECT_EQ(v.summary.monthUsd, 0) << c.name;
  }

  // The seven days end today and run oldest first, 9 to 15 March, so the 7 of 8 March is just
  // outside the trend. The month still counts it: 3 + 2 + 1 + 7 + 5 = 18, without the 100 of
  // April.
  Scope s = scope("w1", "a", {{"2024-03-15", 3}, {"2024-03-14", 2}, {"2024-03-09", 1}, {"2024-03-08", 7},
                               {"2024-04-01", 100}, {"2024-03", 5}});
  auto cell = cell_of(s, kNow);
  EXPECT_EQ(cell.trend7, (std::vector<double>{1, 0, 0, 0, 0, 2, 3}));
  EXPECT_EQ(cell.monthUsd, 18.0);  // a key of the month text alone still begins with it
  // No amounts still means seven zeros, not an empty trend.
  auto empty = cell_of(scope("w2", "b"), kNow);
  EXPECT_EQ(empty.trend7, std::vector<double>(7, 0.0));
  auto v = build_view(connected({s}), Settings{}, kNow);
  EXPECT_EQ(v.summary.todayUsd, 3);
  EXPECT_EQ(v.summary.yesterdayUsd, 2);
  EXPECT_EQ(v.month, "2024-03");
}

TEST(SpendView, ProvidersAndNothingAtAll) {
  Cache none;
  auto v = build_view(none, Settings{}, kNow);
  // The three providers are listed in a fixed order even for an empty cache.
  ASSERT_EQ(v.providers.size(), 3u);
  EXPECT_EQ(v.providers[0].id, "anthropic");
  EXPECT_EQ(v.providers[0].state, "notConnected");
  EXPECT_FALSE(v.providers[0].error);
  EXPECT_EQ(v.providers[1].state, "notConnected");
  EXPECT_EQ(v.providers[2].id, "gemini");
  EXPECT_EQ(v.providers[2].state, "notConnected");
  EXPECT_TRUE(v.providers[2].delayed);
  EXPECT_TRUE(v.services.empty());
  EXPECT_TRUE(v.unassigned.empty());
  EXPECT_EQ(v.summary.monthUsd + v.summary.todayUsd + v.summary.yesterdayUsd + v.summary.lastMonthSameDayUsd, 0);
  EXPECT_EQ(v.generatedAt, kNow);
  EXPECT_FALSE(v.fetchedAt);

  Cache c = connected({});
  // `connected` stays true here, so the failure has to take precedence in the state.
  c.openai.failed = true;
  c.openai.error = "auth";
  v = build_view(c, Settings{}, kNow);
  EXPECT_EQ(v.providers[0].state, "ok");
  EXPECT_EQ(v.providers[0].lastSuccess, 100u);
  EXPECT_EQ(v.providers[1].state, "failed");
  EXPECT_EQ(v.providers[1].error, "auth");
  EXPECT_EQ(view_json(v)["providers"][2].dump(),
            R"({"id":"gemini","state":"notConnected","lastSuccess":null,"error":null,"delayed":true})");
}

// An amount that does not compare must not break the sort: it goes last,
// and the order is the same every time.
TEST(SpendView, NotANumberSortsLastInAStableOrder) {
  std::vector<Scope> scopes;
  for (int i = 0; i < 50; ++i) {
    // Amounts repeat from 0 to 4, so many rows tie and the slug has to decide. Number 17 would
    // have been 2.
    double usd = i == 17 ? std::numeric_limits<double>::quiet_NaN() : (i % 5);
    scopes.push_back(scope("w" + std::to_string(i), "svc-" + std::to_string(i), {{"2024-03-01", usd}}));
  }
  scopes.push_back(scope("u1", "not a slug", {{"2024-03-01", std::numeric_limits<double>::quiet_NaN()}}));
  scopes.push_back(scope("u2", "also not", {{"2024-03-01", 1}}));
  scopes.push_back(scope("u3", "third one", {{"2024-03-01", 1}}));
  auto first = build_view(connected(scopes), Settings{}, kNow);
  ASSERT_EQ(first.services.size(), 50u);
  EXPECT_EQ(first.services.back().slug, "svc-17");
  // Stops before the last row: it holds the NaN, for which both comparisons would be false.
  for (size_t i = 1; i + 1 < first.services.size(); ++i) {
    const auto& a = first.services[i - 1];
    const auto& b = first.services[i];
    EXPECT_TRUE(a.monthUsd > b.monthUsd || (a.monthUsd == b.monthUsd && a.slug < b.slug)) << a.slug << " " << b.slug;
  }
  EXPECT_EQ(unassigned_ids(first), (std::vector<std::string>{"anthropic:u2", "anthropic:u3", "anthropic:u1"}));
  for (int run = 0; run < 5; ++run) {
    // Only the 50 services are turned round, so runs alternate between reversed and first order;
    // the three unassigned scopes keep their places.
    std::reverse(scopes.begin(), scopes.begin() + 50);
    auto again = build_view(connected(scopes), Settings{}, kNow);
    ASSERT_EQ(again.services.size(), first.services.size());
    for (size_t i = 0; i < again.services.size(); ++i) EXPECT_EQ(again.services[i].slug, first.services[i].slug);
  }
  EXPECT_TRUE(view_json(first)["services"].back()["monthUsd"].is_null());
}

// The view reads the cache file again whenever the file is not the one it
// read last time: rewritten in place at once, rewritten in place later,
// replaced, removed.
TEST(SpendView, FollowsEveryChangeOfTheCacheFile) {
  zk_test::TempHome home;
  // The fixed time keeps 1 March 2024 in the current month, whatever day the test runs on.
  api_cost::testing::set_clock([] { return kNow; });
  const auto dir = *data_dir();
  std::filesystem::create_directories(dir);
  auto file_with = [](double usd) {
    Cache c = connected({scope("w1", "api", {{"2024-03-01", usd}})});
    // month() takes an unset fetchedAt as "no cache", so each written file needs one.
    c.fetchedAt = kNow;
    return c;
  };
  // Same length each time, and the same inode: only the times tell.
  auto write_in_place = [&](double usd) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next read.
    std::ofstream(dir / kCacheFile, std::ios::binary | std::ios::trunc) << cache_json(file_with(usd)).dump();
  };
  ApiCostState state;
  // Tells a missing cache (nullopt) from a month without spending (0).
  auto month = [&]() -> std::optional<double> {
    auto v = current_view(state);
    if (!v || !v->fetchedAt) return std::nullopt;
    return v->summary.monthUsd;
  };
  // Files younger than two seconds are always read again; wait until the
  // last one is old enough to be kept.
  auto age = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2'100)); };

  ASSERT_FALSE(save_cache(dir, file_with(1.5)));
  EXPECT_EQ(month(), 1.5);
  // Follows the last read at once, when file times may be too coarse to tell two writes apart.
  write_in_place(2.5);
  EXPECT_EQ(month(), 2.5);
  age();
  // The file is old enough now for its content to be kept, which makes the next rewrite a test of
  // noticing the change.
  EXPECT_EQ(month(), 2.5);
  write_in_place(3.5);
  EXPECT_EQ(month(), 3.5);
  age();
  EXPECT_EQ(month(), 3.5);
  ASSERT_FALSE(save_cache(dir, file_with(4.5)));
  EXPECT_EQ(month(), 4.5);
  age();
  EXPECT_EQ(month(), 4.5);
  std::filesystem::remove(dir / kCacheFile);
  EXPECT_EQ(month(), std::nullopt);
  api_cost::testing::set_clock({});
}

}  // namespace
