/*
 * Checks date formatting, the parser for openssl's end-date line, and how the health and TLS
 * collectors report targets they cannot or may not reach. One test compares the parser with a
 * certificate made by the local openssl program, and FixedLookup replaces name resolution so that
 * refusals are repeatable. A widget's state and its level are separate: state says whether there
 * is something to show, level how serious it is, so a widget can be "ok" and still at danger.
 */
#include "monitor/health.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "framework/civil_date.h"
#include "monitor/probe.h"

namespace {

using monitor::Level;

// fmt_date takes seconds since 1970 and must round down to the day: -1 is the last second of 1969,
// where division towards zero would give 1970-01-01.
TEST(MonitorCalendar, FormatsDates) {
  EXPECT_EQ(monitor::fmt_date(-1), "1969-12-31");
  EXPECT_EQ(monitor::fmt_date(0), "1970-01-01");
  // Day 19782 is a leap day, and adding 86399 reaches its last second without moving to March.
  EXPECT_EQ(monitor::fmt_date(19782LL * 86400 + 86399), "2024-02-29");
  EXPECT_EQ(monitor::fmt_date(-719162LL * 86400), "0001-01-01");
}

TEST(MonitorCalendar, OpensslEndDate) {
  const int64_t feb5 = fw::days_from_civil(2027, 2, 5) * 86400 + 8 * 3600;
  EXPECT_EQ(monitor::parse_openssl_enddate("notAfter=Feb  5 08:00:00 2027 GMT"), feb5);
  EXPECT_EQ(monitor::parse_openssl_enddate("other line\n  notAfter=Mar 15 12:00:00 2026 GMT  \n"),
            fw::days_from_civil(2026, 3, 15) * 86400 + 12 * 3600);
  // The parser is lenient here: a plus sign and a missing zone are accepted, and the last 01 adds
  // one second.
  EXPECT_EQ(monitor::parse_openssl_enddate("notAfter=Feb 5 +08:00:01 2027"), feb5 + 1);
  // Each entry breaks one thing: month name, missing seconds, missing year, space before the
  // equals sign, wrong key, non-digit day, overflowing year, empty text.
  for (const char* bad : {"notAfter=Sept  5 08:00:00 2027 GMT", "notAfter=Feb 5 08:00 2027 GMT",
                          "notAfter=Feb 5 08:00:00", "notAfter =Feb 5 08:00:00 2027 GMT", "notBefore=Feb 5 08:00:00 2027",
                          "notAfter=Feb x5 08:00:00 2027", "notAfter=Feb 5 08:00:00 99999999999999999999999", ""})
    EXPECT_EQ(monitor::parse_openssl_enddate(bad), std::nullopt) << bad;
}

TEST(MonitorCalendar, RealOpensslOutput) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  const monitor::EnvList env{{"PATH", "/usr/bin:/bin"}, {"HOME", dir}};
  auto made = monitor::run_limited("/usr/bin/openssl",
                                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/k.pem", "-out",
                                    dir + "/c.pem", "-days", "13", "-subj", "/CN=test.example"},
                                   env, std::nullopt, 60, 65536);
  ASSERT_TRUE(std::holds_alternative<monitor::RunOutput>(made));
  ASSERT_EQ(std::get<monitor::RunOutput>(made).code, 0);
  auto end = monitor::run_limited("/usr/bin/openssl", {"x509", "-noout", "-enddate", "-in", dir + "/c.pem"}, env,
                                  std::nullopt, 30, 4096);
  ASSERT_TRUE(std::holds_alternative<monitor::RunOutput>(end));
  auto secs = monitor::parse_openssl_enddate(std::get<monitor::RunOutput>(end).out);
  ASSERT_TRUE(secs) << std::get<monitor::RunOutput>(end).out;
  // The certificate runs 13 days from its creation moments ago; the 120 seconds allow for the time
  // the two openssl runs take.
  const int64_t expected = static_cast<int64_t>(time(nullptr)) + 13 * 86400;
  EXPECT_LE(std::llabs(*secs - expected), 120) << std::get<monitor::RunOutput>(end).out;
  std::filesystem::remove_all(dir);
}

class FixedLookup : public monitor::Lookup {
 public:
  explicit FixedLookup(std::optional<monitor::IpAddr> addr) : addr_(addr) {}
  fw::Result<std::vector<monitor::IpAddr>> lookup(const std::string&, uint16_t) const override {
    ++calls;
    if (!addr_) return fw::err(fw::ErrorKind::NotFound, "no such name");
    return std::vector<monitor::IpAddr>{*addr_};
  }
  // Mutable because lookup() is const, and atomic so that calls from more than one thread would
  // still be counted correctly.
  mutable std::atomic<int> calls{0};

 private:
  // Empty makes lookup() fail with NotFound; otherwise it is the single address given for whatever
  // name is asked.
  std::optional<monitor::IpAddr> addr_;
};

TEST(MonitorHealth, RefusedOrUnknownNamesAreConnectErrors) {
  // A private address and a name that does not exist must end in the same result, so both run
  // through the same checks.
  for (auto addr : {std::optional<monitor::IpAddr>(monitor::Ipv4{10, 0, 0, 5}), std::optional<monitor::IpAddr>()}) {
    auto lookup = std::make_shared<FixedLookup>(addr);
    monitor::HttpClient client{lookup, "", [] { return std::chrono::steady_clock::now(); }};
    auto w = monitor::collect_health_with(client, {{"a", "https://a.example/"}, {"b", "https://b.example/x"}}, {}, 7);
    // Every URL failing the same way still shows each URL.
    EXPECT_EQ(w.state, "ok");
    EXPECT_EQ(w.level, Level::danger);
    ASSERT_EQ(w.items.size(), 2u);
    EXPECT_EQ(w.items[0].id, "u:a");
    EXPECT_EQ(w.items[1].id, "u:b");
    for (const auto& i : w.items) {
      EXPECT_EQ(i.state, "error");
      EXPECT_EQ(i.code, "connect");
      EXPECT_EQ(i.level, Level::danger);
    }
    // Two URLs, one lookup each: no repeat after a failure.
    EXPECT_EQ(lookup->calls.load(), 2);
  }
}

TEST(MonitorHealth, NoTargetsOrNoClient) {
  EXPECT_EQ(monitor::collect_health({}, {}, 5).state, "empty");
  auto w = monitor::collect_health_with(std::nullopt, {{"a", "https://a.example/"}}, {}, 5);
  EXPECT_EQ(w.state, "unknown");
  EXPECT_EQ(w.code, "internal");
}

// When no host can be probed the TLS widget itself turns "unknown" with the code, unlike the URL
// widget above, which stays "ok" and lists its failed items.
TEST(MonitorTls, HostsThatAreNotPublicAreNeverProbed) {
  auto w = monitor::collect_tls({{"localhost"}, {"10.0.0.5"}}, {}, 9);
  EXPECT_EQ(w.state, "unknown");
  EXPECT_EQ(w.code, "connect");
  EXPECT_EQ(monitor::collect_tls({}, {}, 9).state, "empty");
}

}  // namespace
