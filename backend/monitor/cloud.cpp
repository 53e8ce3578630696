/*
 * Builds the Lightsail and cost widgets from the JSON that the aws command line program prints.
 * The collectors take an AwsRunner, and the public ones pass aws_json, which finds the program,
 * runs it and turns each way of failing into an AwsFailure code. Its target_fault flag travels up
 * with the code and decides whether an item or widget is shown as an error or merely as unknown.
 * Metric replies become datapoints sorted by time, which the level functions then judge against
 * the thresholds. Times are whole seconds since 1970 in UTC throughout.
 */
#include "monitor/cloud.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "framework/civil_date.h"
#include "framework/text.h"
#include "monitor/health.h"
#include "monitor/probe.h"

namespace monitor {

namespace {

// C++ division rounds toward zero, which would put times before 1970 on the wrong day: -1 / 86400
// is 0 there, while this gives -1, the day before the epoch.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Refuses empty text, a lone sign and anything but ASCII digits. There is no overflow check, so
// callers must pass short pieces; those here are at most four characters long.
std::optional<int64_t> digits_of(std::string_view s, bool allow_sign) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (allow_sign && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

double round1(double v) { return std::round(v * 10) / 10; }

// The first path that exists wins, so the order is the preference. stat follows links, so a link
// to a regular file counts as well.
std::optional<std::string> find_aws() {
  for (const char* p : {"/opt/homebrew/bin/aws", "/usr/local/bin/aws", "/usr/bin/aws"}) {
    struct stat st {};
    if (::stat(p, &st) == 0 && S_ISREG(st.st_mode)) return std::string(p);
  }
  return std::nullopt;
}

std::optional<double> json_number_or_text(const fw::Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  std::string_view t = s;
  // from_chars takes a minus sign but no plus sign, so a leading plus is removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double out = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // The whole text has to be consumed: "12.5" passes, "12.5 USD" stops at the space and is
  // refused.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return out;
}

// Expects the points in ascending time order, as lightsail_metric returns them, because the last
// one is taken as the current value. The level is judged before rounding, so with a CPU limit of
// 80 an average of 79.96 is shown as 80 but is only warn.
Fact metric_fact(const char* key, const std::vector<Datapoint>& points, Level (*level)(double, const Thresholds&),
                 const Thresholds& th) {
  if (points.empty()) return Fact::missing(key, "%");
  double latest = points.back().average;
  Fact f = Fact::num(key, "%", level(latest, th), round1(latest));
  // Keeps the last 12 points at most, which at one point per 300 seconds is one hour.
  size_t from = points.size() > 12 ? points.size() - 12 : 0;
  for (size_t i = from; i < points.size(); ++i) f.series.push_back(round1(points[i].average));
  return f;
}

// Warns from nine tenths of the limit: with cpuPct 80, 72 is warn and 80 is danger.
Level cpu_level(double v, const Thresholds& th) {
  if (v >= th.cpuPct) return Level::danger;
  if (v >= 0.9 * th.cpuPct) return Level::warn;
  return Level::normal;
}

// Here low values are the bad ones, so the comparisons run the other way: with burstPctMin 20,
// anything below 20 is danger and from 20 up to just under 25 is warn.
Level burst_level(double v, const Thresholds& th) {
  if (v < th.burstPctMin) return Level::danger;
  if (v < 1.25 * th.burstPctMin) return Level::warn;
  return Level::normal;
}

// The CPU reading decides the whole item: if it fails, burst capacity is not asked for and the
// item carries the failure code. A failed burst reading only costs that one fact, which is then
// marked missing.
Item lightsail_item(const AwsRunner& aws, const std::string& name, const Thresholds& th, int64_t now) {
  auto cpu = lightsail_metric(aws, name, "CPUUtilization", now - 3600, now);
  if (auto* f = std::get_if<AwsFailure>(&cpu))
    return f->target_fault ? Item::error(name, name, f->code, Level::warn) : Item::unknown(name, name, f->code);
  auto burst = lightsail_metric(aws, name, "BurstCapacityPercentage", now - 3600, now);
  std::vector<Fact> facts{metric_fact("cpu", std::get<std::vector<Datapoint>>(cpu), cpu_level, th)};
  if (auto* points = std::get_if<std::vector<Datapoint>>(&burst)) facts.push_back(metric_fact("burst", *points, burst_level, th));
  else facts.push_back(Fact::missing("burst", "%"));
  return Item::ok(name, name, std::move(facts));
}

}  // namespace

// The groups are tried in order and the first match wins, so a message naming both an expired
// token and AccessDenied is reported as no_credentials. Matching is case-sensitive. Only denied
// and not_found blame the target; the other codes say nothing about its state.
AwsFailure classify_aws_error(std::string_view err) {
  auto any = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (err.find(w) != std::string_view::npos) return true;
    return false;
  };
  if (any({"Unable to locate credentials", "NoCredentialProviders", "ExpiredToken", "expired", "InvalidClientTokenId",
           "SignatureDoesNotMatch", "Error when retrieving token", "SSO"}))
    return {"no_credentials", false};
  if (any({"AccessDenied", "not authorized", "UnauthorizedOperation"})) return {"denied", true};
  if (any({"does not exist", "NotFoundException", "could not be found"})) return {"not_found", true};
  return {"aws_error", false};
}

// A run that fails without timing out is reported as no_tool, just like a missing program. A
// non-zero exit is classified by its standard error, and its output is not parsed.
AwsResult aws_json_at(const std::optional<std::string>& program, const std::vector<std::string>& args) {
  if (!program) return AwsFailure{"no_tool", false};
  auto outcome = run_limited(*program, args, child_env(false), std::nullopt, 15, 524288);
  if (auto* f = std::get_if<RunFailure>(&outcome)) return AwsFailure{f->timed_out ? "timeout" : "no_tool", false};
  const auto& ran = std::get<RunOutput>(outcome);
  if (ran.code != 0) return classify_aws_error(text::lossy_utf8(ran.err));
  // With exceptions switched off, the parser returns a discarded value for malformed text, which
  // the next line checks.
  auto j = fw::Json::parse(ran.out, nullptr, false);
  if (j.is_discarded()) return AwsFailure{"parse", false};
  return j;
}

AwsResult aws_json(const std::vector<std::string>& args) { return aws_json_at(find_aws(), args); }

std::variant<std::vector<Datapoint>, AwsFailure> lightsail_metric(const AwsRunner& aws, const std::string& instance,
                                                                  const std::string& metric, int64_t start,
                                                                  int64_t end) {
  auto reply = aws({"lightsail", "get-instance-metric-data", "--region", "ap-northeast-2", "--instance-name", instance,
                    "--metric-name", metric, "--period", "300", "--start-time", fmt_iso(start), "--end-time",
                    fmt_iso(end), "--unit", "Percent", "--statistics", "Average", "--output", "json"});
  if (auto* f = std::get_if<AwsFailure>(&reply)) return *f;
  const auto& j = std::get<fw::Json>(reply);
  if (!j.is_object() || !j.contains("metricData") || !j["metricData"].is_array()) return AwsFailure{"parse", false};
  std::vector<Datapoint> points;
  for (const auto& e : j["metricData"]) {
    // An entry without a usable average or timestamp is skipped, so one odd point does not lose
    // the rest; only a missing metricData array fails the reading.
    if (!e.is_object() || !e.contains("average") || !e["average"].is_number() || !e.contains("timestamp")) continue;
    const auto& ts = e["timestamp"];
    std::optional<int64_t> when;
    // Accepts the timestamp as ISO text or as a number of seconds. A float is bounded first,
    // because converting a double beyond the int64_t range is undefined behaviour.
    if (ts.is_string()) when = parse_iso8601(ts.get<std::string>());
    else if (ts.is_number_integer()) when = ts.get<int64_t>();
    else if (ts.is_number_float() && std::isfinite(ts.get<double>()) && std::fabs(ts.get<double>()) < 9e18)
      when = static_cast<int64_t>(std::trunc(ts.get<double>()));
    if (!when) continue;
    points.push_back({*when, e["average"].get<double>()});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const Datapoint& a, const Datapoint& b) { return a.timestamp < b.timestamp; });
  return points;
}

std::string fmt_iso(int64_t secs) {
  // Flooring keeps the time of day within 0 to 86399 for negative times too: -1 gives 86399,
  // printed as T23:59:59Z.
  int64_t tod = secs - floor_div(secs, 86400) * 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02dZ", static_cast<int>(tod / 3600), static_cast<int>(tod % 3600 / 60),
                static_cast<int>(tod % 60));
  return fmt_date(secs) + buf;
}

// Reads fixed positions, so the length and separators are checked before any substr. A fraction of
// a second is dropped, and text without a zone is taken as UTC.
std::optional<int64_t> parse_iso8601(std::string_view s) {
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto year = digits_of(s.substr(0, 4), true);
  auto month = digits_of(s.substr(5, 2), false), day = digits_of(s.substr(8, 2), false);
  auto hour = digits_of(s.substr(11, 2), false), minute = digits_of(s.substr(14, 2), false);
  auto second = digits_of(s.substr(17, 2), false);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // A second of 60 is let through, since ISO 8601 writes a leap second that way.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  std::string_view rest = s.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  int64_t offset = 0;
  if (rest.empty() || rest == "Z" || rest == "z") {
    offset = 0;
  } else if ((rest.front() == '+' || rest.front() == '-') && rest.size() >= 3) {
    // Byte positions, not characters: a zone holding other than ASCII is refused.
    auto h = digits_of(rest.substr(1, 2), false);
    if (!h) return std::nullopt;
    int64_t m = 0;
    if (rest.size() >= 6) m = digits_of(rest.substr(4, 2), false).value_or(0);
    // The offset is subtracted at the end, as local time east of Greenwich is ahead of UTC:
    // 2024-01-01T09:00:00+09:00 has the offset 32400 and gives 1704067200, midnight UTC.
    offset = (*h * 3600 + m * 60) * (rest.front() == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  return fw::days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

WidgetOut collect_lightsail_with(const AwsRunner& aws, const std::vector<LightsailTarget>& targets,
                                 const Thresholds& th, uint64_t now) {
  // No configured instance gives a widget without items, and the aws program is not started.
  if (targets.empty()) return WidgetOut::from_items("lightsail", {}, now);
  auto items = par_map(
      targets, [&](const LightsailTarget& t) { return lightsail_item(aws, t.name, th, static_cast<int64_t>(now)); },
      [](const LightsailTarget& t) { return Item::unknown(t.name, t.name, "internal"); });
  return widget_or_all_unknown("lightsail", std::move(items), now);
}

WidgetOut collect_lightsail(const std::vector<LightsailTarget>& targets, const Thresholds& th, uint64_t now) {
  return collect_lightsail_with(aws_json, targets, th, now);
}

WidgetOut collect_cost_with(const AwsRunner& aws, uint64_t now) {
  const int64_t secs = static_cast<int64_t>(now);
  fw::CivilDate today = fw::civil_from_days(floor_div(secs, 86400));
  char start[32];
  std::snprintf(start, sizeof start, "%04lld-%02u-01", static_cast<long long>(today.year), today.month);
  // Cost Explorer treats End as exclusive, so it is set to tomorrow to include today: on
  // 2024-05-17 the range is 2024-05-01 to 2024-05-18. This also keeps Start and End apart on the
  // first of a month.
  auto reply = aws({"ce", "get-cost-and-usage", "--region", "us-east-1", "--time-period",
                    std::string("Start=") + start + ",End=" + fmt_date(secs + 86400), "--granularity", "MONTHLY",
                    "--metrics", "UnblendedCost", "--output", "json"});
  if (auto* f = std::get_if<AwsFailure>(&reply))
    return WidgetOut::failed("cost", f->target_fault ? "error" : "unknown", f->code, now);
  const auto& j = std::get<fw::Json>(reply);
  auto parse_failed = [&] { return WidgetOut::failed("cost", "unknown", "parse", now); };
  if (!j.is_object() || !j.contains("ResultsByTime") || !j["ResultsByTime"].is_array() || j["ResultsByTime"].empty())
    return parse_failed();
  double total = 0;
  // Sums all returned periods. Unlike a metric point, one unreadable entry fails the whole widget,
  // because skipping it would show a total that is too low.
  for (const auto& e : j["ResultsByTime"]) {
    if (!e.is_object() || !e.contains("Total") || !e["Total"].is_object() || !e["Total"].contains("UnblendedCost") ||
        !e["Total"]["UnblendedCost"].is_object() || !e["Total"]["UnblendedCost"].contains("Amount"))
      return parse_failed();
    auto amount = json_number_or_text(e["Total"]["UnblendedCost"]["Amount"]);
    if (!amount) return parse_failed();
    total += *amount;
  }
  std::vector<Item> items{Item::ok("month", "month",
                                   {Fact::num("monthUsd", "USD", Level::normal, std::round(total * 100) / 100),
                                    Fact::text_fact("since", start, Level::normal)})};
  return WidgetOut::from_items("cost", std::move(items), now);
}

WidgetOut collect_cost(uint64_t now) { return collect_cost_with(aws_json, now); }

}  // namespace monitor
