#include "monitor/address_guard.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using monitor::HostClass;
using monitor::IpAddr;
using monitor::ResolveErr;

// Dereferences the parse result unchecked, so it may only be given text that is a valid address.
IpAddr ip(const char* text) { return *monitor::parse_ip(text); }

TEST(AddressGuard, ClassifiesAndJudgesHosts) {
  using K = HostClass::Kind;
  struct Case {
    const char* host;
    // Unusual spellings of IPv4 addresses must come out Invalid, not Name, because a resolver
    // might still read them as addresses: 2130706433 is 127 * 2^24 + 1, which is 127.0.0.1.
    K kind;
    bool ok;
  } cases[] = {
      {"LOCALHOST", K::Name, false},
      {"localhost.", K::Name, false},
      {"printer.local", K::Name, false},
      {"router.home.arpa", K::Name, false},
      {"db.internal", K::Name, false},
      {"box.localdomain", K::Name, false},
      {"app.localhost", K::Name, false},
      {"localhost.example.com", K::Name, true},
      {"intranet", K::Name, false},
      {"example.com", K::Name, true},
      {"Example.COM.", K::Name, true},
      {"[2001:db8::1]", K::Ip, false},
      {"2a01:4f8:1:2::5", K::Ip, true},
      {"127.1", K::Invalid, false},
      {"0x7f.0.0.1", K::Invalid, false},
      {"1.2.3.4.5", K::Invalid, false},
      {"0x7f", K::Invalid, false},
      {"2130706433", K::Invalid, false},
      {"example.com:8080", K::Invalid, false},
      {"10.0.0.1.", K::Ip, false},
      {"", K::Invalid, false},
      {"[]", K::Invalid, false},
      {"...", K::Invalid, false},
      {"::ffff:10.0.0.1", K::Ip, false},
      {"64:ff9b::192.168.1.1", K::Ip, false},
      {"::ffff:81.2.69.160", K::Ip, true},
      {"64:ff9b::81.2.69.160", K::Ip, true},
      {"2002:c0a8:0101::1", K::Ip, false},
      {"2002:5102:45a0::1", K::Ip, true},
      {"::", K::Ip, false},
      {"::1", K::Ip, false},
      {"fd00::1", K::Ip, false},
      {"fe80::1", K::Ip, false},
      {"ff02::1", K::Ip, false},
      {"3fff:0abc::1", K::Ip, false},
      {"3fff:1000::1", K::Ip, true},
      {"2001:0001::1", K::Ip, true},
      {"2001:0000:4136::1", K::Ip, false},
      {"100.64.0.1", K::Ip, false},
      {"198.19.255.255", K::Ip, false},
      {"100.128.0.1", K::Ip, true},
      {"198.20.0.1", K::Ip, true},
      {"192.88.99.1", K::Ip, true},
      {"198.18.0.1", K::Ip, false},
      {"255.255.255.255", K::Ip, false},
      {"224.0.0.1", K::Ip, false},
      {"172.31.255.255", K::Ip, false},
      {"172.32.0.1", K::Ip, true},
      {"169.254.169.254", K::Ip, false},
      {"8.8.8.8", K::Ip, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor::classify_host(c.host).kind, c.kind) << c.host;
    EXPECT_EQ(monitor::public_host_ok(c.host), c.ok) << c.host;
  }
  // One trailing dot is dropped from addresses as well as names, and names come back in lower
  // case.
  auto ten = monitor::classify_host("10.0.0.1.");
  EXPECT_EQ(monitor::ip_text(ten.ip), "10.0.0.1");
  EXPECT_EQ(monitor::classify_host("Example.COM.").name, "example.com");
}

TEST(AddressGuard, CarriedIpv4) {
  struct Case {
    const char* v6;
    const char* v4;  // nullptr: none
  } cases[] = {
      {"::1.2.3.4", "1.2.3.4"},         {"::ffff:1.2.3.4", "1.2.3.4"},
      {"64:ff9b::1.2.3.4", "1.2.3.4"}, {"2002:0102:0304:ffff::1", "1.2.3.4"},
      {"2a01:4f8::1", nullptr},        {"::1:0:1.2.3.4", nullptr},
  };
  for (const auto& c : cases) {
    // std::get throws for an IPv4 value, so the first column must hold IPv6 addresses.
    auto got = monitor::embedded_v4(std::get<monitor::Ipv6>(ip(c.v6)));
    if (!c.v4) {
      EXPECT_FALSE(got) << c.v6;
    } else {
      ASSERT_TRUE(got) << c.v6;
      EXPECT_EQ(monitor::ip_text(*got), c.v4) << c.v6;
    }
  }
}

// A URL needs https, no user part and port 443, written out or implied, and its host must pass the
// same kind of check as a bare host.
TEST(AddressGuard, UrlTargets) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://example.com/", false},
      {"https://user@example.com/", false},
      {"https://user:pw@example.com/", false},
      {"https://example.com:8443/", false},
      {"https://192.168.1.10/", false},
      {"https://[fd00::1]/", false},
      {"https://localhost/", false},
      {"https://example.com:443/health", true},
      {"https://[2a01:4f8:1:2::5]/", true},
      {"https://Example.com/", true},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.url);
    // Each URL has to parse, which shows that the refusals come from url_target_ok and not from
    // the parser.
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(monitor::url_target_ok(*u), c.ok) << c.url;
  }
}

// Gives the same prepared answer to every question and notes each question as "host:port", so a
// test can check both the result and what was asked.
struct FakeLookup : monitor::Lookup {
  fw::Result<std::vector<IpAddr>> answer;
  // Mutable because lookup() is const in the interface yet has to record its calls.
  mutable std::vector<std::string> asked;
  explicit FakeLookup(fw::Result<std::vector<IpAddr>> a) : answer(std::move(a)) {}
  fw::Result<std::vector<IpAddr>> lookup(const std::string& host, uint16_t port) const override {
    asked.push_back(host + ":" + std::to_string(port));
    return answer;
  }
};

// One private address spoils the whole answer, wherever it stands in the list. An empty answer
// counts as a failed lookup, not as a success without addresses.
TEST(AddressGuard, CheckedResolution) {
  struct Case {
    const char* name;
    fw::Result<std::vector<IpAddr>> answer;
    std::optional<ResolveErr> want;
  } cases[] = {
      {"public then private", std::vector<IpAddr>{ip("93.184.216.34"), ip("10.0.0.5")}, ResolveErr::Blocked},
      {"private then public", std::vector<IpAddr>{ip("fd00::1"), ip("93.184.216.34")}, ResolveErr::Blocked},
      {"empty answer", std::vector<IpAddr>{}, ResolveErr::Failed},
      {"lookup error", fw::err("Name or service not known"), ResolveErr::Failed},
      {"all public", std::vector<IpAddr>{ip("2a01:4f8::1"), ip("93.184.216.34")}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeLookup lookup(c.answer);
    // Brackets and the final dot are gone before the resolver is asked, but the capital letter
    // stays, unlike in the name that classify_host returns.
    auto got = monitor::resolve_checked(lookup, "[Example.com.]", 443, monitor::private_ip);
    EXPECT_EQ(got.error, c.want) << c.name;
    ASSERT_EQ(lookup.asked, std::vector<std::string>{"Example.com:443"}) << c.name;
    if (!c.want) {
      // Kept in the resolver's order, nothing filtered.
      ASSERT_EQ(got.addrs.size(), 2u);
      EXPECT_EQ(monitor::ip_text(got.addrs[0]), "2a01:4f8::1");
      EXPECT_EQ(monitor::ip_text(got.addrs[1]), "93.184.216.34");
    } else {
      // A refused answer hands out no address at all, not even the public one beside the private
      // one.
      EXPECT_TRUE(got.addrs.empty()) << c.name;
    }
  }
  EXPECT_STREQ(monitor::resolve_err_name(ResolveErr::Failed), "Failed");
  EXPECT_STREQ(monitor::resolve_err_name(ResolveErr::Blocked), "Blocked");
}

// Addresses written as text are still put to the predicate, only without a question to the
// resolver: "[::1]" is blocked by private_ip, and "8.8.8.8." passes a predicate that blocks
// nothing.
TEST(AddressGuard, LiteralsAreNotLookedUp) {
  FakeLookup lookup(std::vector<IpAddr>{ip("93.184.216.34")});
  auto refused = monitor::resolve_checked(lookup, "[::1]", 443, monitor::private_ip);
  EXPECT_EQ(refused.error, ResolveErr::Blocked);
  auto ok = monitor::resolve_checked(lookup, "8.8.8.8.", 22, [](const IpAddr&) { return false; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(monitor::ip_text(ok.addrs.at(0)), "8.8.8.8");
  EXPECT_TRUE(lookup.asked.empty());
}

TEST(AddressGuard, SystemLookupReadsTheHostsFile) {
  // "localhost" comes from /etc/hosts, so no network is needed.
  monitor::SystemLookup lookup;
  // The predicate lets everything through, so this shows that the lookup itself works; the same
  // name with private_ip is then blocked for its loopback address.
  auto got = monitor::resolve_checked(lookup, "localhost", 0, [](const IpAddr&) { return false; });
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got.addrs.empty());
  EXPECT_EQ(monitor::resolve_checked(lookup, "localhost", 0, monitor::private_ip).error, ResolveErr::Blocked);
  // The .invalid ending is reserved and has no addresses, so the error must be Failed and not
  // Blocked.
  EXPECT_EQ(monitor::resolve_checked(lookup, "no-such-host.invalid", 0, monitor::private_ip).error,
            ResolveErr::Failed);
}

}  // namespace

namespace {

// Breaks by exception, where FakeLookup reports an error as a value; the two must lead to
// different texts.
struct ThrowingLookup : monitor::Lookup {
  fw::Result<std::vector<IpAddr>> lookup(const std::string&, uint16_t) const override {
    throw std::runtime_error("resolver broke");
  }
};

// Blocked and failed lookups add their error name after "resolve", while an exception leaves the
// bare word and must not escape from resolve().
TEST(AddressGuard, GuardResolverErrorTexts) {
  struct Case {
    const char* name;
    std::shared_ptr<const monitor::Lookup> lookup;
    const char* error;  // nullptr: success
  } cases[] = {
      {"blocked", std::make_shared<FakeLookup>(std::vector<IpAddr>{ip("93.184.216.34"), ip("127.0.0.1")}),
       "resolve Blocked"},
      {"failed", std::make_shared<FakeLookup>(fw::err("no such name")), "resolve Failed"},
      {"job broke", std::make_shared<ThrowingLookup>(), "resolve"},
      {"public", std::make_shared<FakeLookup>(std::vector<IpAddr>{ip("93.184.216.34"), ip("2a01:4f8::1")}), nullptr},
  };
  for (const auto& c : cases) {
    monitor::GuardResolver guard(c.lookup);
    auto got = guard.resolve("example.com");
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      ASSERT_EQ(got->size(), 2u);
      // The order of the resolver's answer is kept, with IPv4 first here and IPv6 first in the
      // earlier test.
      EXPECT_EQ(monitor::ip_text((*got)[0]), "93.184.216.34");
      EXPECT_EQ(monitor::ip_text((*got)[1]), "2a01:4f8::1");
    }
  }
}

}  // namespace
