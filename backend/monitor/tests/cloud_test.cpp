/*
 * Tests the cloud monitor without reaching AWS. The collectors take a runner, a function from an
 * argument list to JSON or an AwsFailure, so the tests pass in fakes that record the arguments and
 * give prepared replies. One test instead starts shell scripts through aws_json_at to see how exit
 * status, standard error and output become a result. The collectors also take the current time as
 * a parameter, which makes the expected time windows exact.
 */
#include "monitor/cloud.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "framework/civil_date.h"
#include "monitor/health.h"

namespace {

using monitor::AwsFailure;
using monitor::AwsResult;
using monitor::Level;

TEST(CloudTime, IsoTexts) {
  EXPECT_EQ(monitor::fmt_iso(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(monitor::fmt_iso(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(monitor::fmt_iso(1740823500), "2025-03-01T10:05:00Z");
  // This is 01:05:00 UTC. The texts below give the same instant as 10:05 at +09:00, without a zone
  // (read as UTC), and as 20:05 at -05:00 on the day before.
  const int64_t one_am = fw::days_from_civil(2025, 3, 1) * 86400 + 3600 + 300;
  EXPECT_EQ(monitor::parse_iso8601("2025-03-01 10:05:00.123+09:00"), one_am);
  EXPECT_EQ(monitor::parse_iso8601("2025-03-01T01:05:00Z"), one_am);
  EXPECT_EQ(monitor::parse_iso8601("2025-03-01T01:05:00"), one_am);
  EXPECT_EQ(monitor::parse_iso8601("2025-03-01T10:35:00+0930"), one_am + 30 * 60);  // five characters: hours only
  EXPECT_EQ(monitor::parse_iso8601("2025-02-28T20:05:00-05:00"), one_am);
  // A day past the end of its month is accepted and rolls over: 31 February 2025 is three days
  // after the 28th, so 3 March.
  EXPECT_EQ(monitor::parse_iso8601("2025-02-31T00:00:00Z"), monitor::parse_iso8601("2025-03-03T00:00:00Z"));
  for (const char* bad : {"2025-03-01T24:00:00Z", "2025-13-01T00:00:00Z", "2025-03-01T00:00:00Q",
                          "2025-03-01T00:00:00ZZ", "2025-03-01", "2025/03/01T00:00:00Z", "2025-03-01T00:00:00+x9:00",
                          "2025-03-01T00:60:00Z", "2025-03-00T00:00:00Z"})
    EXPECT_EQ(monitor::parse_iso8601(bad), std::nullopt) << bad;
}

TEST(CloudAws, StandardErrorGroupsInOrder) {
  // The first text holds marks of two groups, and the credentials group has to win, or an expired
  // login would be shown as a denied permission.
  const std::pair<const char*, AwsFailure> cases[] = {
      {"An error occurred (ExpiredToken) ... AccessDenied", {"no_credentials", false}},
      {"Unable to locate credentials", {"no_credentials", false}},
      {"User is not authorized to perform", {"denied", true}},
      {"An error occurred (NotFoundException): The Instance does not exist", {"not_found", true}},
      {"Throttling: Rate exceeded", {"aws_error", false}},
  };
  for (const auto& [err, failure] : cases) EXPECT_EQ(monitor::classify_aws_error(err), failure) << err;
}

TEST(CloudAws, RunsTheProgram) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  auto script = [&](const std::string& name, const std::string& body) {
    // The stream is a temporary, so the file is closed at the end of this statement. Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(dir + "/" + name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(dir + "/" + name, std::filesystem::perms::owner_all);
    return dir + "/" + name;
  };
  auto ok = monitor::aws_json_at(script("ok", "echo \"{\\\"args\\\": \\\"$*\\\"}\""), {"ce", "x"});
  ASSERT_TRUE(std::holds_alternative<fw::Json>(ok));
  EXPECT_EQ(std::get<fw::Json>(ok)["args"], "ce x");
  // Standard output holds valid JSON here, yet the exit status 254 makes the run a failure, which
  // is then sorted by the text on standard error.
  auto expired = monitor::aws_json_at(script("exp", "echo '{}'; echo 'ExpiredToken AccessDenied' >&2; exit 254"), {});
  EXPECT_EQ(std::get<AwsFailure>(expired), (AwsFailure{"no_credentials", false}));
  auto text = monitor::aws_json_at(script("text", "echo not json"), {});
  EXPECT_EQ(std::get<AwsFailure>(text).code, "parse");
  auto none = monitor::aws_json_at(std::nullopt, {});
  EXPECT_EQ(std::get<AwsFailure>(none).code, "no_tool");
  auto gone = monitor::aws_json_at(dir + "/absent", {});
  EXPECT_EQ(std::get<AwsFailure>(gone).code, "no_tool");
  std::filesystem::remove_all(dir);
}

// Answers by the instance and metric names of the arguments.
struct FakeAws {
  std::map<std::string, AwsResult> replies;  // "instance/metric"
  std::vector<std::vector<std::string>> calls;
  std::mutex m;
  // The returned function keeps a pointer to this object, so the object must outlive it. The lock
  // lets a collector call it from several threads.
  monitor::AwsRunner runner() {
    return [this](const std::vector<std::string>& args) -> AwsResult {
      std::lock_guard<std::mutex> lock(m);
      calls.push_back(args);
      // Positions 5 and 7 are the values after --instance-name and --metric-name, so a change in
      // the argument order breaks this lookup. A pair without a prepared reply fails with
      // aws_error.
      auto it = replies.find(args.at(5) + "/" + args.at(7));
      return it == replies.end() ? AwsResult(AwsFailure{"aws_error", false}) : it->second;
    };
  }
};

fw::Json points(std::vector<std::pair<fw::Json, double>> pts) {
  fw::Json arr = fw::Json::array();
  for (auto& [ts, avg] : pts) arr.push_back({{"timestamp", ts}, {"average", avg}});
  return {{"metricData", arr}};
}

TEST(CloudLightsail, ItemsLevelsAndSeries) {
  monitor::Thresholds th;  // cpuPct 85, burstPctMin 20
  FakeAws aws;
  std::vector<std::pair<fw::Json, double>> newest_first;
  // Thirteen points, newest first, from 22.04 down to 10.04. The collector has to turn them round,
  // keep the newest twelve and round to one decimal, which gives 11.0 to 22.0.
  for (int i = 12; i >= 0; --i) newest_first.push_back({monitor::fmt_iso(1'000'000 + i * 300), 10.0 + i + 0.04});
  aws.replies["a/CPUUtilization"] = points(newest_first);
  aws.replies["a/BurstCapacityPercentage"] = points({{1'000'000, 20}});
  aws.replies["b/CPUUtilization"] = points({{1'000'000, 85}});
  // A time with a fraction is accepted. The two points whose times cannot be parsed are dropped,
  // which leaves a series of one.
  aws.replies["b/BurstCapacityPercentage"] = points({{1'000'000.9, 25}, {"garbage", 1}, {"2025-03-01T24:00:00Z", 3}});
  aws.replies["c/CPUUtilization"] = points({{1'000'000, 76.5}});
  aws.replies["c/BurstCapacityPercentage"] = AwsFailure{"timeout", false};
  aws.replies["d/CPUUtilization"] = AwsFailure{"not_found", true};
  aws.replies["e/CPUUtilization"] = points({});
  aws.replies["e/BurstCapacityPercentage"] = points({});
  auto w = monitor::collect_lightsail_with(aws.runner(), {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, th, 1'000'000 + 3600);
  ASSERT_EQ(w.items.size(), 5u);
  const auto& a = w.items[0];
  ASSERT_EQ(a.facts.size(), 2u);
  EXPECT_EQ(a.facts[0].key, "cpu");
  EXPECT_EQ(*a.facts[0].value, 22.0);  // the newest
  ASSERT_EQ(a.facts[0].series.size(), 12u);
  EXPECT_EQ(a.facts[0].series.front(), 11.0);
  EXPECT_EQ(a.facts[0].series.back(), 22.0);
  EXPECT_EQ(a.facts[1].level, Level::warn);  // burst at the minimum
  EXPECT_EQ(w.items[1].facts[0].level, Level::danger);
  EXPECT_EQ(w.items[1].facts[1].level, Level::normal);  // 1.25 × the minimum
  EXPECT_EQ(w.items[1].facts[1].series.size(), 1u);
  EXPECT_EQ(w.items[2].facts[0].level, Level::warn);  // 0.9 × cpuPct
  // A failed burst fetch leaves the item ok: the fact stays in place with its unit but has no
  // value.
  EXPECT_EQ(w.items[2].state, "ok");
  EXPECT_FALSE(w.items[2].facts[1].value);
  EXPECT_EQ(w.items[2].facts[1].unit, "%");
  // A failed CPU fetch, in contrast, fails the whole item, which takes over the failure's code.
  EXPECT_EQ(w.items[3].state, "error");
  EXPECT_EQ(w.items[3].level, Level::warn);
  EXPECT_EQ(w.items[3].code, "not_found");
  // Replies without points are no error, but there is nothing to judge, so the level is unknown.
  EXPECT_EQ(w.items[4].state, "ok");
  EXPECT_EQ(w.items[4].level, Level::unknown);
  // The failed CPU fetch of d asked nothing more.
  int d_calls = 0;
  for (const auto& c : aws.calls)
    if (c.at(5) == "d") ++d_calls;
  EXPECT_EQ(d_calls, 1);
  for (const auto& c : aws.calls) {
    if (c.at(5) != "a" || c.at(7) != "CPUUtilization") continue;
    EXPECT_EQ(c, (std::vector<std::string>{"lightsail", "get-instance-metric-data", "--region", "ap-northeast-2",
                                           "--instance-name", "a", "--metric-name", "CPUUtilization", "--period",
                                           "300", "--start-time", monitor::fmt_iso(1'000'000), "--end-time",
                                           monitor::fmt_iso(1'003'600), "--unit", "Percent", "--statistics",
                                           "Average", "--output", "json"}));
  }

  FakeAws none;
  // When every instance fails with no_tool, the code moves up to the whole result.
  auto all_missing = monitor::collect_lightsail_with(
      [](const std::vector<std::string>&) -> AwsResult { return AwsFailure{"no_tool", false}; }, {{"a"}, {"b"}}, th, 5);
  EXPECT_EQ(all_missing.state, "unknown");
  EXPECT_EQ(all_missing.code, "no_tool");
  EXPECT_EQ(monitor::collect_lightsail_with(none.runner(), {}, th, 5).state, "empty");
}

TEST(CloudCost, PeriodAmountsAndShapes) {
  std::vector<std::string> asked;
  fw::Json reply;
  auto runner = [&](const std::vector<std::string>& args) -> AwsResult {
    asked = args;
    return reply;
  };
  // Amounts arrive as text, one for each period: 12.345 + 0.004 = 12.349, shown as 12.35.
  reply = {{"ResultsByTime", {{{"Total", {{"UnblendedCost", {{"Amount", "12.345"}}}}}},
                              {{"Total", {{"UnblendedCost", {{"Amount", "0.004"}}}}}}}}};
  // Half past midnight UTC on the first of the month. Cost Explorer excludes the end date, so the
  // request has to name the day after; ending on the first would make the period empty.
  const uint64_t first_half_past = static_cast<uint64_t>(fw::days_from_civil(2026, 3, 1)) * 86400 + 1800;
  auto w = monitor::collect_cost_with(runner, first_half_past);
  EXPECT_EQ(asked, (std::vector<std::string>{"ce", "get-cost-and-usage", "--region", "us-east-1", "--time-period",
                                             "Start=2026-03-01,End=2026-03-02", "--granularity", "MONTHLY",
                                             "--metrics", "UnblendedCost", "--output", "json"}));
  ASSERT_EQ(w.items.size(), 1u);
  EXPECT_EQ(w.items[0].id, "month");
  EXPECT_EQ(*w.items[0].facts[0].value, 12.35);
  EXPECT_EQ(w.items[0].facts[0].unit, "USD");
  EXPECT_EQ(*w.items[0].facts[1].text, "2026-03-01");

  // An empty list, an entry without a total, an amount that is no number and a top level that is
  // no object must each end as a parse failure, not as a cost of zero.
  for (const fw::Json& bad : {fw::Json{{"ResultsByTime", fw::Json::array()}},
                              fw::Json{{"ResultsByTime", {{{"Other", 1}}}}},
                              fw::Json{{"ResultsByTime", {{{"Total", {{"UnblendedCost", {{"Amount", "lots"}}}}}}}}},
                              fw::Json::array()}) {
    reply = bad;
    auto failed = monitor::collect_cost_with(runner, first_half_past);
    EXPECT_EQ(failed.state, "unknown") << bad.dump();
    EXPECT_EQ(failed.code, "parse") << bad.dump();
  }
  auto denied = monitor::collect_cost_with(
      [](const std::vector<std::string>&) -> AwsResult { return AwsFailure{"denied", true}; }, 1);
  EXPECT_EQ(denied.state, "error");
  EXPECT_EQ(denied.code, "denied");
}

}  // namespace
