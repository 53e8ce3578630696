// The supervisor's decisions and ensure's steps, with health answers scripted
// by the test and the keeper form in a temporary HOME.
#include "control/mcp_hub.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/log.h"
#include "platform/service_manager.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    home_ = ::mkdtemp(t);
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
    service_manager::testing::set_form(service_manager::Form::Keeper);
    mcp_hub::testing::set_waits(0ms, 0ms, 0ms, 10ms);
    mcp_hub::testing::set_health_script([this]() -> std::optional<fw::Json> {
      std::lock_guard lock(mu_);
      ++checks_;
      bool ok = answers_.empty() ? fallback_ : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      if (!ok) return std::nullopt;
      return fw::Json{{"ok", true}};
    });
  }
  void TearDown() override {
    mcp_hub::testing::set_health_script(nullptr);
    mcp_hub::testing::set_waits(60s, 1s, 500ms, 250ms);
    service_manager::bootout(home_, mcp_hub::kLabel);
    for (int i = 0; i < 200 && service_manager::loaded(home_, mcp_hub::kLabel); ++i) std::this_thread::sleep_for(50ms);
    auto child = home_ + "/.zeb-korvane/services/" + mcp_hub::kLabel + ".child";
    std::ifstream f(child);
    long pid = 0;
    if (f >> pid && pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (saved_home_.empty())
      ::unsetenv("HOME");
    else
      ::setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(home_);
  }
  void configure() {
    fs::create_directories(home_ + "/.zeb-korvane/mcp-hub");
    // A port nothing uses: the real hub the keeper starts stays out of the way.
    std::ofstream(home_ + "/.zeb-korvane/mcp-hub/servers.json") << "{\"port\": 1, \"servers\": {}}";
  }
  void script(std::initializer_list<bool> answers, bool fallback) {
    std::lock_guard lock(mu_);
    answers_ = answers;
    fallback_ = fallback;
  }
  std::vector<std::string> run(int rounds) {
    std::vector<std::string> reasons;
    mcp_hub::supervise([&](const std::string& r) { reasons.push_back(r); }, rounds);
    return reasons;
  }

  std::string home_, saved_home_;
  std::mutex mu_;
  std::deque<bool> answers_;
  bool fallback_ = true;
  int checks_ = 0;
};

TEST_F(Supervisor, NotConfiguredDoesNothing) {
  script({}, true);
  EXPECT_TRUE(run(3).empty());
  EXPECT_EQ(checks_, 0);
  EXPECT_FALSE(fs::exists(home_ + "/.zeb-korvane/mcp"));
  auto r = mcp_hub::ensure(home_, true);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value());
}

TEST_F(Supervisor, StartAnnouncesAfterTheBootstrap) {
  configure();
  script({true}, true);
  EXPECT_EQ(run(0), (std::vector<std::string>{"앱 시작·다시 시작"}));
  EXPECT_TRUE(mcp_hub::loaded(home_));
  for (auto name : {"mcp_hub.py", "mcp_hub_headers.py", "mcp_hub_setup.py"})
    EXPECT_EQ(fs::status(home_ + "/.zeb-korvane/mcp/" + name).permissions() & fs::perms::all, fs::perms::owner_all);
  // Nothing changed and the hub answers: nothing to do, nothing announced.
  auto again = mcp_hub::ensure(home_, false);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_TRUE(run(0).empty());
  // Loaded and answering but silent at first: announced late.
  script({false, false, true}, true);
  EXPECT_EQ(run(0), (std::vector<std::string>{"앱 시작 뒤 늦게"}));
  // Forced: restarted.
  auto forced = mcp_hub::ensure(home_, true);
  ASSERT_TRUE(forced.ok());
  EXPECT_TRUE(forced.value());
}

// A hub that cannot be handed to the service manager says which manager
// refused it: the one of the form in use. Neither launchctl nor a systemd
// user manager that sees this HOME exists here, so both refuse.
TEST_F(Supervisor, AFailedStartNamesTheServiceManagerInUse) {
  configure();
  const struct {
    service_manager::Form form;
    const char* error;
  } cases[] = {
      {service_manager::Form::Launchd, "허브를 launchd 에 올리지 못했습니다"},
      {service_manager::Form::Systemd, "허브를 systemd 에 올리지 못했습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    service_manager::testing::set_form(c.form);
    auto r = mcp_hub::ensure(home_, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  service_manager::testing::set_form(service_manager::Form::Keeper);
}

TEST_F(Supervisor, OneMissedCheckRecoversOnceTwoRestart) {
  configure();
  ASSERT_TRUE(mcp_hub::ensure(home_, false).ok());
  // Start-up check answers; then ok, fail, ok.
  script({true, true, false, true}, true);
  EXPECT_EQ(run(3), (std::vector<std::string>{"응답 복구"}));
  // Start-up answers; fail, fail: a restart, answered at once.
  script({true, false, false, true}, true);
  EXPECT_EQ(run(2), (std::vector<std::string>{"다시 띄움"}));
  // A restart that never answers owes one announcement for the recovery.
  std::deque<bool> seq = {true, false, false};
  for (int i = 0; i < 31; ++i) seq.push_back(false);
  seq.push_back(true);
  {
    std::lock_guard lock(mu_);
    answers_ = seq;
    fallback_ = true;
  }
  EXPECT_EQ(run(3), (std::vector<std::string>{"응답 복구"}));
}


// A listener of this user: answers one GET /health with {"ok":true}.
struct OwnHub {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  std::thread serve;
  OwnHub() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    serve = std::thread([this] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string in;
      while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~OwnHub() {
    ::shutdown(fd, SHUT_RDWR);
    serve.join();
    ::close(fd);
  }
};

TEST(HubHealth, AListenerOfThisUserIsAsked) {
  OwnHub hub;
  mcp_hub::testing::set_port(hub.port);
  auto r = mcp_hub::check_health(std::string(64, 'k'));
  mcp_hub::testing::set_port(mcp_hub::kPort);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (fw::Json{{"ok", true}}));
}

// Another local user binds the hub's port first: the check refuses it before
// a byte is sent, so the squatter never sees the token.
TEST(HubHealth, AnotherUsersListenerNeverReceivesTheToken) {
  if (std::system("setpriv --reuid 4242 --regid 4242 --clear-groups true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cannot run a process as uid 4242 here (setpriv missing or not permitted)";
  int port = 0;
  {
    OwnHub probe;  // only to pick a free port
    port = probe.port;
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(c);
  }
  // The squatter prints "up" once listening, then the number of bytes its
  // one client sent before closing.
  std::string cmd = "setpriv --reuid 4242 --regid 4242 --clear-groups /usr/bin/python3 -c \""
                    "import socket\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                    "s.bind(('127.0.0.1'," + std::to_string(port) + "))\ns.listen(4)\nprint('up',flush=True)\n"
                    "c,_=s.accept()\nn=0\nwhile True:\n  b=c.recv(4096)\n  if not b: break\n  n+=len(b)\n"
                    "print(n,flush=True)\n\"";
  FILE* squatter = ::popen(cmd.c_str(), "r");
  ASSERT_NE(squatter, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, squatter), nullptr);
  ASSERT_EQ(std::string(line), "up\n");
  mcp_hub::testing::set_port(port);
  auto r = mcp_hub::check_health(std::string(64, 'k'));
  mcp_hub::testing::set_port(mcp_hub::kPort);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), fw::ErrorKind::Refused);
  EXPECT_NE(r.error().find("uid 4242"), std::string::npos) << r.error();
  ASSERT_NE(std::fgets(line, sizeof line, squatter), nullptr);
  EXPECT_EQ(std::string(line), "0\n") << "the squatter received bytes";
  ::pclose(squatter);
}

}  // namespace
