// The guard resolver in front of the real HTTP client: a name that resolves
// to this machine, or a connection steered to it, never opens a socket to a
// listener here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "monitor/address_guard.h"

namespace {

using monitor::IpAddr;
namespace http = platform::http;

struct FixedLookup : monitor::Lookup {
  explicit FixedLookup(std::vector<IpAddr> a) : answer(std::move(a)) {}
  fw::Result<std::vector<IpAddr>> lookup(const std::string&, uint16_t) const override { return answer; }
  std::vector<IpAddr> answer;
};

IpAddr ip(const char* text) { return *monitor::parse_ip(text); }

// A loopback listener that never accepts while the request runs: the kernel
// completes a connection into the backlog on its own, so counting what waits
// there afterwards counts every connection that reached it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  int connections() {
    int n = 0;
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      ::close(c);
      ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

http::Request request_to(const std::string& url) {
  http::Request q;
  q.url = url;
  q.connect_timeout = std::chrono::milliseconds(2'000);
  q.total_timeout = std::chrono::milliseconds(2'000);
  return q;
}

TEST(GuardHttp, ControlRequestReachesTheListener) {
  // Without the guard the same listener does count a connection, so the
  // zero counts below mean something.
  Listener l;
  auto q = request_to("http://127.0.0.1:" + std::to_string(l.port()) + "/");
  q.protocols = "http";
  // The listener never answers: the request ends at its deadline, long after
  // the connection was made even on a busy machine.
  q.total_timeout = std::chrono::milliseconds(1'500);
  auto r = http::send(q);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(l.connections(), 1);
}

TEST(GuardHttp, NameResolvingToLoopbackNeverConnects) {
  Listener l;
  monitor::GuardResolver guard(std::make_shared<FixedLookup>(std::vector<IpAddr>{ip("127.0.0.1")}));
  auto r = guard.send(request_to("https://probe.example:" + std::to_string(l.port()) + "/"));
  EXPECT_EQ(r.error, http::Error::Connect);
  EXPECT_EQ(r.message, "resolve Blocked");
  EXPECT_FALSE(r.head_received);
  EXPECT_EQ(l.connections(), 0);
}

TEST(GuardHttp, ConnectionSteeredToLoopbackIsRefusedAtTheSocket) {
  // The name checks out as public, but a connection pin points the socket at
  // this machine: the socket check refuses every address it did not vet.
  Listener l;
  monitor::GuardResolver guard(std::make_shared<FixedLookup>(std::vector<IpAddr>{ip("93.184.216.34")}));
  const std::string port = std::to_string(l.port());
  auto q = request_to("https://probe.example:" + port + "/");
  q.connect_to.push_back("probe.example:" + port + ":127.0.0.1:" + port);
  auto r = guard.send(q);
  EXPECT_EQ(r.error, http::Error::AddressRefused);
  EXPECT_EQ(l.connections(), 0);
}

TEST(GuardHttp, PinsTheVettedAddressesAndChecksSockets) {
  monitor::GuardResolver guard(
      std::make_shared<FixedLookup>(std::vector<IpAddr>{ip("93.184.216.34"), ip("2a01:4f8::1")}));
  auto q = request_to("https://Probe.Example/health");
  ASSERT_TRUE(guard.guard(q).ok());
  EXPECT_EQ(q.resolve, std::vector<std::string>{"probe.example:443:93.184.216.34,[2a01:4f8::1]"});
  ASSERT_TRUE(q.address_check);

  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
  };
  auto check = [&](const auto& a) { return (*q.address_check)(reinterpret_cast<const sockaddr*>(&a), sizeof a); };
  EXPECT_TRUE(check(v4("93.184.216.34")));
  EXPECT_TRUE(check(v6("2a01:4f8::1")));
  EXPECT_FALSE(check(v4("93.184.216.35")));
  EXPECT_FALSE(check(v4("127.0.0.1")));
  EXPECT_FALSE(check(v6("::ffff:93.184.216.34")));

  // An address literal is not pinned, only checked.
  auto literal = request_to("https://[2a01:4f8::1]/");
  ASSERT_TRUE(guard.guard(literal).ok());
  EXPECT_TRUE(literal.resolve.empty());
  auto refused = request_to("https://10.0.0.1/");
  auto g = guard.guard(refused);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "resolve Blocked");
}

}  // namespace
