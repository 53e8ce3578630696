/*
 * Measures configured URLs and certificate hosts and turns each into one widget item with levels
 * taken from the thresholds. For a URL, check_url sends requests through the address guard,
 * follows redirects under one shared deadline and reports the last status with the total time. For
 * a host, tls_item resolves and checks the address itself, lets openssl fetch the certificate and
 * print its end date, and counts the days left from the caller's `now`. The collect functions
 * spread the targets over par_map and pack the items into a widget; a failed check becomes an item
 * with an error code, so the other targets still show.
 */
#include "monitor/health.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "framework/civil_date.h"
#include "framework/text.h"
#include "framework/url/url.h"
#include "monitor/probe.h"
#include "platform/http_client.h"

namespace monitor {

namespace {

using std::chrono::steady_clock;

// Rounds toward negative infinity, where plain division rounds toward zero. For -1 / 86400 the
// quotient is 0 with remainder -1; the signs differ, so the result is -1. One second before the
// epoch is thus day -1, and a certificate that ended an hour ago has -1 days left, not 0. `b` must
// not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string trim_ascii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The pieces are views into `s`, so its text must outlive them. Runs of blanks give no empty
// pieces, so a day padded with two spaces still lands in the same position.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A decimal integer with an optional sign; nothing on overflow.
std::optional<int64_t> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign is not a number.
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Digits are subtracted for a negative number instead of negating at the end, so the lowest
    // int64 value parses too. "-12" goes 0, -1, -12.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, negative ? -(c - '0') : (c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// Danger is tested first because such a time also passes the warn test. With a limit of 1000, 799
// ms is normal, 800 warns and 1000 is danger.
Level response_level(double ms, uint32_t limit) {
  if (ms >= limit) return Level::danger;
  if (ms >= 0.8 * limit) return Level::warn;
  return Level::normal;
}

// Everything outside 2xx and 5xx warns, including a 3xx that check_url did not follow.
Level status_level(long status) {
  if (status >= 200 && status <= 299) return Level::normal;
  if (status >= 500 && status <= 599) return Level::danger;
  return Level::warn;
}

std::string error_code(platform::http::Error e) {
  using platform::http::Error;
  switch (e) {
    case Error::Timeout: return "timeout";
    case Error::Connect:
    case Error::AddressRefused:
    case Error::Tls: return "connect";
    default: return "network";
  }
}

std::optional<std::string> find_openssl() {
  for (const char* p : {"/usr/bin/openssl", "/opt/homebrew/bin/openssl"}) {
    struct stat st {};
    if (::stat(p, &st) == 0 && S_ISREG(st.st_mode)) return std::string(p);
  }
  return std::nullopt;
}

// Each step returns its own unknown item, so a later step can count on the earlier ones. The name
// is checked before it is looked up, and the addresses before openssl connects.
Item tls_item(const TlsTarget& t, const Thresholds& th, uint64_t now) {
  const std::string& host = t.host;
  if (!public_host_ok(host)) return Item::unknown(host, host, "connect");
  SystemLookup lookup;
  Resolved r = resolve_checked(lookup, host, 443, [](const IpAddr& ip) { return private_ip(ip); });
  if (!r.ok() || r.addrs.empty()) return Item::unknown(host, host, "connect");
  // The first IPv4 address wins; an IPv6 address is used when there is no other kind.
  const IpAddr* chosen = &r.addrs.front();
  for (const auto& a : r.addrs)
    if (std::holds_alternative<Ipv4>(a)) {
      chosen = &a;
      break;
    }
  // openssl gets the numeric address that was just checked, so it does not look the name up again
  // and reach a different one. Brackets keep the colons of an IPv6 address apart from the port.
  std::string connect = std::holds_alternative<Ipv4>(*chosen) ? ip_text(*chosen) + ":443"
                                                              : "[" + ip_text(*chosen) + "]:443";
  auto openssl = find_openssl();
  if (!openssl) return Item::unknown(host, host, "no_tool");
  const EnvList env = child_env(false);
  // The host name still goes along in -servername, so a server with several certificates can pick
  // the right one. The exit code is not looked at: a certificate in the output is what counts.
  auto client = run_limited(*openssl, {"s_client", "-connect", connect, "-servername", host}, env, std::nullopt, 12,
                            512 * 1024);
  if (auto* f = std::get_if<RunFailure>(&client)) return Item::unknown(host, host, f->timed_out ? "timeout" : "no_tool");
  const std::string out = text::lossy_utf8(std::get<RunOutput>(client).out);
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  size_t begin = out.find(kBegin);
  // A missing begin marker leaves `end` at npos as well, so the one test below covers both
  // markers.
  size_t end = begin == std::string::npos ? std::string::npos : out.find(kEnd, begin + kBegin.size());
  if (end == std::string::npos) return Item::unknown(host, host, "connect");
  std::string cert = out.substr(begin, end + kEnd.size() - begin);
  auto x509 = run_limited(*openssl, {"x509", "-noout", "-enddate"}, env, cert, 5, 4096);
  auto* done = std::get_if<RunOutput>(&x509);
  if (!done || done->code != 0) return Item::unknown(host, host, "parse");
  auto end_secs = parse_openssl_enddate(text::lossy_utf8(done->out));
  if (!end_secs) return Item::unknown(host, host, "parse");
  // An end 90000 seconds ahead gives 1 day, one that passed a second ago gives -1.
  int64_t days = floor_div(*end_secs - static_cast<int64_t>(now), 86400);
  // With tlsDays at 14, 13 days left is danger, 14 to 27 warns and 28 is normal. The casts keep
  // the comparison signed, so an expired certificate's negative count stays below the limit.
  Level level = days < static_cast<int64_t>(th.tlsDays)         ? Level::danger
                : days < 2 * static_cast<int64_t>(th.tlsDays) ? Level::warn
                                                               : Level::normal;
  return Item::ok(host, host,
                  {Fact::num("daysLeft", "d", level, static_cast<double>(days)),
                   Fact::text_fact("expires", fmt_date(*end_secs), Level::normal)});
}

}  // namespace

std::string fmt_date(int64_t secs) {
  fw::CivilDate c = fw::civil_from_days(floor_div(secs, 86400));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02u", c.year, c.month, c.day);
  return buf;
}

// The first notAfter line decides: if a field in it cannot be read, later lines are not tried.
// "Mar 15 12:00:00 2026" becomes day 20527, times 86400 plus 43200, so 1773576000. The zone word
// is not examined; the time is taken as UTC.
std::optional<int64_t> parse_openssl_enddate(std::string_view out) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  size_t start = 0;
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string_view::npos) nl = out.size();
    std::string line = trim_ascii(out.substr(start, nl - start));
    if (line.rfind("notAfter=", 0) == 0) {
      // The pieces are month, day, clock and year, in that order; they point into `line`, which
      // lives until the return.
      auto pieces = split_white(std::string_view(line).substr(9));
      if (pieces.size() < 4) return std::nullopt;
      int64_t month = 0;
      for (int i = 0; i < 12; ++i)
        if (pieces[0] == kMonths[i]) month = i + 1;
      if (month == 0) return std::nullopt;
      auto day = parse_int(pieces[1]);
      auto year = parse_int(pieces[3]);
      auto clock = pieces[2];
      size_t c1 = clock.find(':');
      size_t c2 = c1 == std::string_view::npos ? c1 : clock.find(':', c1 + 1);
      if (!day || !year || c2 == std::string_view::npos) return std::nullopt;
      auto h = parse_int(clock.substr(0, c1));
      auto mi = parse_int(clock.substr(c1 + 1, c2 - c1 - 1));
      auto s = parse_int(clock.substr(c2 + 1));
      if (!h || !mi || !s) return std::nullopt;
      // Unchecked values still must not overflow; an absurd date reads as none.
      if (*year > INT64_C(1) << 40 || *year < -(INT64_C(1) << 40) || *day > INT64_C(1) << 40 ||
          *day < -(INT64_C(1) << 40))
        return std::nullopt;
      int64_t total = fw::days_from_civil(*year, month, *day), part = 0;
      // The limits above do not make these checks redundant: a year near 2^40 passes them, yet its
      // day count times 86400 exceeds int64.
      if (__builtin_mul_overflow(total, 86400, &total) || __builtin_mul_overflow(*h, 3600, &part) ||
          __builtin_add_overflow(total, part, &total) || __builtin_mul_overflow(*mi, 60, &part) ||
          __builtin_add_overflow(total, part, &total) || __builtin_add_overflow(total, *s, &total))
        return std::nullopt;
      return total;
    }
    if (nl == out.size()) break;
    start = nl + 1;
  }
  return std::nullopt;
}

std::optional<HttpClient> http_client() {
  HttpClient c;
  c.lookup = std::make_shared<SystemLookup>();
#ifdef ZK_TEST_BUILD
  // Test builds check certificates of a test host's own authority.
  if (const char* ca = std::getenv("ZK_TEST_MONITOR_CA"); ca && *ca) c.ca_file = ca;
#endif
  return c;
}

Item check_url(const HttpClient& client, const UrlTarget& target, uint32_t response_ms) {
  const std::string id = "u:" + target.label;
  GuardResolver guard(client.lookup);
  // Two clocks on purpose: the reported time uses the replaceable one, while the deadline uses the
  // real one and so still ends the loop when a test fixes the first.
  const auto started = client.clock();
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  std::string current = target.url;
  int visited = 0;
  for (;;) {
    platform::http::Request req;
    req.url = current;
    req.headers = {{"User-Agent", kMonitorUserAgent}};
    req.connect_timeout = std::chrono::seconds(5);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    // The cast drops fractions of a millisecond, so this also keeps a zero timeout out of the
    // request.
    if (left.count() <= 0) return Item::error(id, target.label, "timeout", Level::danger);
    req.total_timeout = left;
    // Only the head is wanted: any body at all ends the exchange.
    req.max_body = 0;
    req.skip_error_body = true;
    req.protocols = "https";
    req.ca_file = client.ca_file;
    auto resp = guard.send(std::move(req));
    ++visited;
    // Success is judged by the head, not by `error`, since cutting off the body may end the
    // exchange early.
    if (!resp.head_received) return Item::error(id, target.label, error_code(resp.error), Level::danger);
    // The first four answers may redirect; a fifth is reported as it stands. A 3xx without a
    // usable Location also falls through and is reported with its own status.
    if (resp.status >= 300 && resp.status <= 399 && visited < 5) {
      if (auto location = resp.header("Location")) {
        if (auto next = redirect_target(current, *location)) {
          current = std::move(*next);
          continue;
        }
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(client.clock() - started).count();
    // The time spans all hops. Its level uses the unrounded value, so with a limit of 1000, 999.6
    // ms shows as 1000 but only warns.
    return Item::ok(id, target.label,
                    {Fact::num("status", "", status_level(resp.status), static_cast<double>(resp.status)),
                     Fact::num("ms", "ms", response_level(ms, response_ms), std::round(ms))});
  }
}

WidgetOut collect_health_with(const std::optional<HttpClient>& client, const std::vector<UrlTarget>& targets,
                              const Thresholds& thresholds, uint64_t now) {
  // Tested before the client, so an empty configuration gives an empty widget even when no client
  // could be built.
  if (targets.empty()) return WidgetOut::from_items("health", {}, now);
  if (!client) return WidgetOut::failed("health", "unknown", "internal", now);
  // The fallback uses the same "u:" id as check_url, so a target keeps its identity either way.
  auto items = par_map(
      targets, [&](const UrlTarget& t) { return check_url(*client, t, thresholds.responseMs); },
      [](const UrlTarget& t) { return Item::unknown("u:" + t.label, t.label, "internal"); });
  return WidgetOut::from_items("health", std::move(items), now);
}

WidgetOut collect_health(const std::vector<UrlTarget>& targets, const Thresholds& thresholds, uint64_t now) {
  return collect_health_with(http_client(), targets, thresholds, now);
}

WidgetOut collect_tls(const std::vector<TlsTarget>& targets, const Thresholds& thresholds, uint64_t now) {
  auto items = par_map(
      targets, [&](const TlsTarget& t) { return tls_item(t, thresholds, now); },
      [](const TlsTarget& t) { return Item::unknown(t.host, t.host, "internal"); });
  return widget_or_all_unknown("tls", std::move(items), now);
}

}  // namespace monitor
