// The HTTP client against scripted loopback servers: what goes out, the body
// cap, redirects, deadlines, certificate trust and the address rules.
#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include "testing/http_fake.h"

namespace {

namespace fsys = std::filesystem;
namespace http = platform::http;
using nlohmann::json;

fsys::path temp_dir() {
  char t[] = "/tmp/zk.XXXXXX";
  return fsys::path(::mkdtemp(t));
}

// Two unrelated self-signed certificates: the server shows "good".
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fsys::path(temp_dir());
    http_fake::make_certificate(*dir_ / "tls", "good");
    http_fake::make_certificate(*dir_ / "tls", "other");
  }
  static void TearDownTestSuite() {
    fsys::remove_all(*dir_);
    delete dir_;
  }
  static fsys::path* dir_;

  http_fake::Server plain{*dir_ / "plain"};

  http::Request get(const std::string& path) {
    http::Request q;
    q.url = plain.origin(false) + path;
    q.protocols = "http";
    return q;
  }
};
fsys::path* HttpClientTest::dir_ = nullptr;

TEST_F(HttpClientTest, MethodHeadersAndBodyGoOutAsGiven) {
  plain.script(json::array({{{"status", 201}, {"headers", {{"X-Reply", "yes"}}}, {"body", "made"}}}));
  http::Request q = get("/v1/things?x=1");
  q.method = "POST";
  q.headers = {{"xi-api-key", "secret value"}, {"Content-Type", "application/json"}};
  const std::string body = std::string("{\"a\":\"\xea\xb0\x80\"}") + std::string(1, '\0') + "tail";
  q.body = body;
  auto r = http::send(q);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "made");
  EXPECT_EQ(r.header("x-reply").value_or(""), "yes");
  auto seen = plain.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/things?x=1");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("xi-api-key").value_or(""), "secret value");
  EXPECT_EQ(seen[0].header("content-type").value_or(""), "application/json");
  EXPECT_FALSE(seen[0].header("expect")) << "no 100-continue wait";

  for (std::string method : {"GET", "DELETE", "PUT"}) {
    plain.clear_requests();
    http::Request m = get("/m");
    m.method = method;
    auto r2 = http::send(m);
    ASSERT_TRUE(r2.ok()) << method << ": " << r2.message;
    auto s = plain.requests();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].method, method);
    EXPECT_EQ(s[0].body, "");
  }
}

TEST_F(HttpClientTest, TheBodyCapHoldsAtTheCapAndRefusesOneByteMoreAnnouncedOrNot) {
  constexpr uint64_t cap = 100'000;
  struct Case {
    json answer;
    uint64_t size;
  };
  std::vector<Case> cases;
  for (uint64_t size : {cap, cap + 1}) {
    cases.push_back({{{"size", size}}, size});
    cases.push_back({{{"size", size}, {"chunked", true}}, size});
    cases.push_back({{{"size", size}, {"length", nullptr}}, size});
  }
  for (const auto& c : cases) {
    plain.script(json::array({c.answer}));
    http::Request q = get("/body");
    q.max_body = cap;
    auto r = http::send(q);
    if (c.size <= cap) {
      ASSERT_TRUE(r.ok()) << c.answer.dump() << ": " << r.message;
      EXPECT_EQ(r.body.size(), cap);
    } else {
      EXPECT_EQ(r.error, http::Error::TooLarge) << c.answer.dump();
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST_F(HttpClientTest, ABodyAnnouncedLargerThanTheCapIsRefusedUnread) {
  // The server announces more than the cap and then sends nothing for a
  // minute: reading would end in the deadline, refusing ends at the head.
  plain.script(json::array({{{"size", 10}, {"length", 2'000'000}, {"stall_ms", 60'000}}}));
  http::Request q = get("/big");
  q.max_body = 1'000'000;
  q.total_timeout = std::chrono::seconds(30);
  auto r = http::send(q);
  EXPECT_EQ(r.error, http::Error::TooLarge) << r.message;
  EXPECT_TRUE(r.head_received);
}

TEST_F(HttpClientTest, AFailedStatusCanBeAnsweredWithoutItsBody) {
  plain.script(json::array({{{"status", 409}, {"size", 10}, {"stall_ms", 60'000}, {"stall_after", 0}}}));
  http::Request q = get("/conflict");
  q.skip_error_body = true;
  q.total_timeout = std::chrono::seconds(30);
  auto r = http::send(q);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 409);
  EXPECT_TRUE(r.body.empty());

  plain.script(json::array({{{"status", 500}, {"body", "why"}}}));
  auto full = http::send(get("/fail"));
  ASSERT_TRUE(full.ok()) << full.message;
  EXPECT_EQ(full.status, 500);
  EXPECT_EQ(full.body, "why");
}

TEST_F(HttpClientTest, RedirectsAreHandedBackUnlessAskedFor) {
  plain.script(json::array({{{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}, {"body", "moved"}},
                            {{"body", "landed"}}}));
  auto r = http::send(get("/start"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.body, "moved");
  EXPECT_EQ(plain.requests().size(), 1u);

  plain.script(json::array({{{"status", 301}, {"headers", {{"Location", "/elsewhere"}}}, {"body", "moved"}},
                            {{"body", "landed"}}}));
  plain.clear_requests();
  http::Request q = get("/start");
  q.follow_redirects = true;
  auto f = http::send(q);
  ASSERT_TRUE(f.ok()) << f.message;
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "landed");
  auto seen = plain.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/elsewhere");
}

TEST_F(HttpClientTest, ABodyThatStallsPastTheDeadlineIsATimeout) {
  plain.script(json::array({{{"size", 100}, {"stall_after", 10}, {"stall_ms", 60'000}}}));
  http::Request q = get("/slow");
  q.total_timeout = std::chrono::seconds(1);
  auto r = http::send(q);
  EXPECT_EQ(r.error, http::Error::Timeout) << r.message;
}

TEST_F(HttpClientTest, ProxiesFromTheEnvironmentAreIgnored) {
  for (const char* v : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::setenv(v, "http://127.0.0.1:1", 1);
  auto r = http::send(get("/direct"));
  for (const char* v : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(HttpClientTest, OnlyTheGivenAuthorityIsTrusted) {
  http_fake::Server tls(*dir_ / "tls", "good");
  http::Request q;
  q.url = tls.origin(true) + "/x";
  q.ca_file = (*dir_ / "tls" / "good.pem").string();
  // Reading the system's whole certificate store can take long on a loaded
  // or instrumented build; the deadlines are not what is tested here.
  q.connect_timeout = std::chrono::seconds(60);
  q.total_timeout = std::chrono::seconds(120);
  auto r = http::send(q);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 200);

  q.ca_file = (*dir_ / "tls" / "other.pem").string();
  auto refused = http::send(q);
  EXPECT_EQ(refused.error, http::Error::Tls) << refused.message;
  EXPECT_FALSE(refused.head_received);

  // The system's store does not know a self-signed certificate either.
  q.ca_file.clear();
  EXPECT_EQ(http::send(q).error, http::Error::Tls);

  // A plain http address is refused where only https is allowed.
  http::Request p;
  p.url = plain.origin(false) + "/x";
  EXPECT_EQ(http::send(p).error, http::Error::Setup);
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClientTest, ALoopbackServerWithItsOwnCertificateIsReachedOnlyOnLoopback) {
  http_fake::Server tls(*dir_ / "tls", "good");
  http::Request q;
  q.url = tls.origin(true) + "/local";
  q.loopback_self_signed = true;
  auto r = http::send(q);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 200);

  // A name pinned to an address off this machine is refused before connecting.
  http::Request off;
  off.url = "https://far.example:443/x";
  off.resolve = {"far.example:443:192.0.2.1"};
  off.loopback_self_signed = true;
  off.connect_timeout = std::chrono::seconds(2);
  EXPECT_EQ(http::send(off).error, http::Error::AddressRefused);
}

TEST_F(HttpClientTest, PinsKeepTheNameAndTheAddressCheckSeesTheRealAddress) {
  http_fake::Server tls(*dir_ / "tls", "good");
  // The certificate names "localhost": a request for that name connects to
  // the pinned loopback port.
  http::Request q;
  q.url = "https://localhost/pinned";
  q.ca_file = (*dir_ / "tls" / "good.pem").string();
  q.connect_to = {"localhost:443:127.0.0.1:" + std::to_string(tls.port())};
  int checked = 0;
  q.address_check = [&](const sockaddr* a, socklen_t len) {
    ++checked;
    return http::is_loopback(a, len);
  };
  auto r = http::send(q);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_GE(checked, 1);
  auto seen = tls.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("host").value_or(""), "localhost");

  q.address_check = [](const sockaddr*, socklen_t) { return false; };
  tls.clear_requests();
  EXPECT_EQ(http::send(q).error, http::Error::AddressRefused);
  EXPECT_TRUE(tls.requests().empty());
}

TEST(HttpHeaderValue, ControlCharactersButTheTabAreRefused) {
  struct Case {
    std::string value;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"sk-ant-api03-abc_DEF.123", true},
      {"Bearer a b\tc", true},  // blanks and the tab stay allowed
      {"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", true},
      {"\xed\x82\xa4 \xff\x80", true},  // bytes from 0x80 up, UTF-8 or not
      {"key\n", false},
      {"key\rX-Other: 1", false},
      {std::string("ke\0y", 4), false},
      {"\x01key", false},
      {"key\x1f", false},
      {"key\x7f", false},
      {"\x1b[31mkey", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::header_value_ok(c.value), c.ok) << testing::PrintToString(c.value);
}

TEST(HttpLoopback, AddressesOfThisMachine) {
  struct Case {
    const char* text;
    bool v6;
    bool loopback;
  } cases[] = {{"127.0.0.1", false, true}, {"127.255.0.9", false, true}, {"10.0.0.1", false, false},
               {"::1", true, true},         {"::ffff:127.0.0.1", true, true}, {"::ffff:10.0.0.1", true, false},
               {"fe80::1", true, false}};
  for (const auto& c : cases) {
    if (c.v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.text, &a.sin6_addr), 1);
      EXPECT_EQ(http::is_loopback(reinterpret_cast<sockaddr*>(&a), sizeof a), c.loopback) << c.text;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.text, &a.sin_addr), 1);
      EXPECT_EQ(http::is_loopback(reinterpret_cast<sockaddr*>(&a), sizeof a), c.loopback) << c.text;
    }
  }
}

}  // namespace
