// The health and certificate widgets: each configured URL's status and
// response time, each configured host's certificate end date, both behind
// the address guard. Also the monitor's calendar helpers.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/address_guard.h"
#include "monitor/config.h"
#include "monitor/records.h"

namespace monitor {

// YYYY-MM-DD in UTC, the year at least four digits.
std::string fmt_date(int64_t secs);

// The end time of "notAfter=Mar 15 12:00:00 2026 GMT" in seconds since the
// epoch; nothing when no such line is readable.
std::optional<int64_t> parse_openssl_enddate(std::string_view out);

// What the URL checks share: the resolver behind the guard and, for checks
// against a private test authority, its certificate file.
struct HttpClient {
  std::shared_ptr<const Lookup> lookup;
  std::string ca_file;
  // Monotonic; replaced only where a test must fix the measured time.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

inline constexpr const char* kMonitorUserAgent = "zeb-korvane-monitor";

std::optional<HttpClient> http_client();

// The status and time to the response head of one URL; the body is never
// read. Redirects are followed while fewer than five URLs have been visited
// and the next URL is a public https target.
Item check_url(const HttpClient& client, const UrlTarget& target, uint32_t response_ms);

WidgetOut collect_health(const std::vector<UrlTarget>& targets, const Thresholds& thresholds, uint64_t now);
// The same with a client already built (nothing when it could not be).
WidgetOut collect_health_with(const std::optional<HttpClient>& client, const std::vector<UrlTarget>& targets,
                              const Thresholds& thresholds, uint64_t now);

WidgetOut collect_tls(const std::vector<TlsTarget>& targets, const Thresholds& thresholds, uint64_t now);

}  // namespace monitor
