// The built korvane-daemon as its callers run it: one JSON line per one-shot
// mode, and a long-running daemon that stops on SIGTERM, or reports a token
// the hosted service rejects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "daemon/tests/daemon_test_support.h"
#include "framework/line_reader.h"
#include "platform/process.h"
#include "setup/cli_auth.h"

namespace daemon_test {
namespace {

using namespace std::chrono_literals;

// Without ZK_BINARY_DIR the path is relative to the current directory, so the tests then have to
// start from the build root.
fs::path daemon_exe() {
  const char* bin = std::getenv("ZK_BINARY_DIR");
  return fs::path(bin ? bin : ".") / "lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon";
}

class ExecutableTest : public HomeTest {
 protected:
  // The child gets just the variables built here, not the ones of the test process. bin_ comes
  // first in PATH, so a stub placed there wins over a CLI installed on the machine. insert() keeps
  // existing keys, so `extra` can add variables but not replace HOME or PATH.
  platform::Command command(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    platform::Command c;
    c.program = daemon_exe().string();
    c.args = std::move(args);
    std::map<std::string, std::string> vars = {{"HOME", home_.string()}, {"PATH", bin_.string() + ":/usr/bin:/bin"}};
    vars.insert(extra.begin(), extra.end());
    c.env = platform::Environment::only(vars);
    return c;
  }
  // A run that fails to complete is recorded as a non-fatal failure and yields a default
  // RunResult, so the caller's own checks still execute on it.
  platform::RunResult run(std::vector<std::string> args, std::optional<std::string> stdin_bytes = std::nullopt) {
    platform::RunOptions o;
    o.deadline = 60s;
    o.stdin_bytes = std::move(stdin_bytes);
    auto r = platform::run(command(std::move(args)), o);
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : platform::RunResult{};
  }
};

TEST_F(ExecutableTest, OneShotModesPrintOneJsonLine) {
  ASSERT_TRUE(fs::exists(daemon_exe())) << daemon_exe();
  struct Case {
    std::vector<std::string> args;
    const char* member;
  };
  const Case cases[] = {
      {{"auth-check"}, "agents"},
      {{"usage"}, "agents"},
      {{"mcp-list"}, "servers"},
      {{"skill-list"}, "skills"},
      {{"skill-create", R"({"name":"t","description":"","body":"b"})"}, "ok"},
      {{"git-status", home_.string()}, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = run(c.args);
    EXPECT_EQ(r.status.code, 0);
    // This must be fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // The first newline has to be the last byte, which proves there is a single line: for "{}\n"
    // both sides are 2, while "{}\n{}\n" gives 2 against 5.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    // With exceptions turned off, malformed text gives a discarded value, which then fails the
    // is_object check.
    Json v = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(v.is_object()) << r.out;
    EXPECT_TRUE(v.contains(c.member)) << r.out;
  }
}

TEST_F(ExecutableTest, AuthCheckOutputIsAcceptedByTheSignInDetection) {
  put(bin_ / "claude", "#!/bin/sh\n", 0755);
  put(home_ / ".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r"}})", 0600);
  // The expiry lies ten minutes ahead of the wall clock, far enough that a slow run cannot let the
  // token lapse before the daemon reads it.
  long exp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 600;
  put(home_ / ".aikorvane/token", jwt({{"exp", exp}}) + "\n", 0600);
  // The daemon's real output goes straight into the parser from setup/cli_auth.h, so a change of
  // format on one side alone fails here.
  auto status = auth::parse_detect(run({"auth-check"}).out);
  EXPECT_FALSE(status.error.has_value());
  EXPECT_TRUE(status.token_present);
  EXPECT_FALSE(status.token_expired);
  EXPECT_TRUE(status.ready);
  EXPECT_TRUE(status.claude.authenticated);
}

// Each short run (sign-in check, usage: once a minute each) pays for every
// library the daemon loads. OpenSSL's libcrypto alone costs several
// milliseconds of relocation, and the daemon has no use for it.
TEST_F(ExecutableTest, LoadsNoLibraryItHasNoUseFor) {
  // The dynamic loader lists what it would load and stops before main.
  auto r = platform::run(command({}, {{"LD_TRACE_LOADED_OBJECTS", "1"}}), platform::RunOptions{});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->out.find("libc.so"), std::string::npos) << r->out;  // the listing itself worked
  // The names are matched as substrings; "libcurl" has no ".so" so that variants such as
  // libcurl-gnutls.so are caught too.
  for (const char* unused : {"libcrypto.so", "libssl.so", "libcurl", "libsecret"})
    EXPECT_EQ(r->out.find(unused), std::string::npos) << unused << " in:\n" << r->out;
}

TEST_F(ExecutableTest, UnknownModeIsARefusalWithExitCode2) {
  auto r = run({"no-such-mode"});
  EXPECT_EQ(r.status.code, 2);
  Json v = Json::parse(r.out, nullptr, false);
  // The is_object test comes first so that a discarded value is never indexed.
  EXPECT_TRUE(v.is_object() && v["error"].is_string()) << r.out;
}

TEST_F(ExecutableTest, ConversationModeAnswersOneJsonValue) {
  // The request travels on standard input rather than in the arguments. Just the shape of the
  // answer is checked, so an error reply in JSON passes as well.
  auto r = run({"conversation"}, R"({"action":"get","id":"x","payload":{}})");
  Json v = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << r.out;
}

// Starts the long-running daemon; its standard error is read line by line.
struct Running {
  platform::Child child;
  // Reading one byte at a time leaves everything after the newline in the pipe for the next call,
  // so no buffer has to be kept between calls. The newline is dropped. At end of file or on a read
  // error the result is whatever had arrived, possibly an empty string.
  std::string next_line(std::chrono::milliseconds limit = 30s) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + limit;
    char c;
    while (std::chrono::steady_clock::now() < until) {
      ssize_t n = ::read(child.err().get(), &c, 1);
      if (n <= 0) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
};

TEST_F(ExecutableTest, LongRunningDaemonStopsOnSigtermWithExitZero) {
  platform::SpawnOptions o;
  o.err = platform::Stdio::Pipe;
  auto c = platform::spawn(command({}), o);
  ASSERT_TRUE(c.ok()) << c.error();
  Running d{std::move(*c)};
  // Waiting for the first log line before signalling shows that the daemon is up; a SIGTERM sent
  // right after the spawn could hit a process that has not yet installed its handler.
  std::string first = d.next_line();
  EXPECT_NE(first.find(" INFO "), std::string::npos) << first;
  EXPECT_NE(first.find("no hosted service configured"), std::string::npos) << first;
  ASSERT_TRUE(d.child.signal_group(SIGTERM).ok());
  auto st = d.child.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, 0);
}

// A one-connection HTTP server that answers every request with `status`.
class FakeService {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back for
  // origin(). Listening starts before the thread does, so a client that connects early waits in
  // the backlog instead of being refused.
  explicit FakeService(int status) : status_(status) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      std::string req;
      // The headers may arrive split over several reads, so the blank line is searched for in all
      // the text collected so far. A body would not be waited for.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
      }
      request_ = req;
      // The zero length and the close tell the client that the reply is complete, so it does not
      // wait for a body.
      std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::write(c, reply.data(), reply.size());
      ::close(c);
    });
  }
  // When no client ever came, the thread still blocks in accept4; shutting the listening socket
  // down wakes it with an error, and without that the join would hang.
  ~FakeService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What the one connection asked; empty when none came. Called once the
  // client has ended, so a connection it made has been accepted by now.
  std::string request() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    // A thread can be joined just once, and the destructor joins again. This empty thread gives it
    // something joinable; otherwise join() would throw inside the destructor and end the process.
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int status_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Written by the server thread and read by request() after the join, which orders the two
  // accesses without a lock.
  std::string request_;
};

TEST_F(ExecutableTest, RejectedTokenPrintsTheMarkerAndExitsWithCode3) {
#ifndef ZK_TEST_BUILD
  GTEST_SKIP() << "the service origin is fixed in product builds";
#endif
  FakeService service(401);
  put(home_ / ".aikorvane/token", "the-token\n", 0600);
  platform::SpawnOptions o;
  o.err = platform::Stdio::Pipe;
  auto c = platform::spawn(command({}, {{"ZK_TEST_DAEMON_SERVICE_ORIGIN", service.origin()}}), o);
  ASSERT_TRUE(c.ok()) << c.error();
  Running d{std::move(*c)};
  std::string line;
  // Up to four other lines may precede the marker. If the daemon ends without printing it,
  // next_line returns empty strings and the loop runs out.
  for (int i = 0; i < 5 && line != "DAEMON_AUTH_FAILED"; ++i) line = d.next_line();
  EXPECT_EQ(line, "DAEMON_AUTH_FAILED");
  auto st = d.child.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, 3);
  // Asked for only after wait() has returned, as request() stops the server from accepting.
  std::string req = service.request();
  // The space after the path makes the match exact: a longer path or a query string would fail.
  EXPECT_NE(req.find("GET /api/auth/agent-status "), std::string::npos) << req;
  // The token file ends in a newline, yet the header must have "\r\n" directly after the token, so
  // this also checks that the daemon trims what it reads.
  EXPECT_NE(req.find("Authorization: Bearer the-token\r\n"), std::string::npos) << req;
}

}  // namespace
}  // namespace daemon_test
