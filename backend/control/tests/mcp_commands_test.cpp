/*
 * Tests two calls that depend on something outside the process: archive_native runs a Python relay
 * script, and hub_ready asks a loopback HTTP server for its health. Each test gets a temporary
 * home, and the script or marker file written there decides what the call meets. The archive
 * deadline and the hub port are settings shared by the whole process, so each fixture sets its own
 * again in TearDown. Failures are compared as complete sentences, so a change of wording has to be
 * made here too.
 */
#include "control/mcp_commands.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Handed to the relay as its PATH, and also where Python is looked up, as the test with an empty
// folder shows.
const std::string kPath = "/usr/local/bin:/usr/bin:/bin";

class ArchiveNative : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/zk.XXXXXX";
    home_ = fs::path(::mkdtemp(t));
    script_ = home_ / ".zeb-korvane/mcp/zeb_korvane_mcp.py";
    fs::create_directories(script_.parent_path());
  }
  void TearDown() override {
    control::testing::set_archive_deadline(std::chrono::seconds(120));
    fs::remove_all(home_);
  }
  // A stand-in relay: the Python body runs with sys.argv of the real call.
  void relay(const std::string& body) { std::ofstream(script_) << "import sys, json, os\n" << body; }
  fw::Result<fw::Json> archive(const std::string& tab = "terminal-1a2b") {
    return control::archive_native(script_, home_.string(), kPath, tab);
  }
  fs::path home_, script_;
};

TEST_F(ArchiveNative, TabMustBeATerminalPanelId) {
  // The length limit covers the whole id: the 8 letters of "terminal" and 192 more make 200, which
  // is accepted, and 201 is refused. The prefix must stand at the start and in lower case.
  struct Case {
    std::string tab;
    bool ok;
  } cases[] = {
      {"terminal", true},          {"terminal-x", true},    {"termina", false},
      {"Terminal-1", false},       {"x-terminal-1", false}, {"terminal" + std::string(192, 'a'), true},
      {"terminal" + std::string(193, 'a'), false},
  };
  for (const auto& c : cases) {
    auto st = control::check_archive_tab(c.tab);
    EXPECT_EQ(st.ok(), c.ok) << c.tab;
    if (!c.ok) {
      EXPECT_EQ(st.error(), "터미널 탭 ID가 필요합니다");
    }
  }
}

TEST_F(ArchiveNative, SuccessReturnsTheRelayAnswerRunInTheHomeWithOnlyHomeAndPath) {
  relay(
      "print(json.dumps({'sessionId': 'abc', 'cwd': os.getcwd(), 'argv': sys.argv[1:],"
      " 'env': sorted(os.environ.keys())}))\n");
  auto r = archive();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sessionId"], "abc");
  // getcwd gives the path with links resolved, so this holds as long as the temporary folder is
  // not reached through a link.
  EXPECT_EQ((*r)["cwd"], home_.string());
  // The relay leaves out sys.argv[0], the script itself, so just the arguments passed to it are
  // compared.
  EXPECT_EQ((*r)["argv"], (fw::Json{"--relay-cli", "archive", "terminal-1a2b"}));
  // Python may add LC_CTYPE for itself; nothing of the application's environment leaks in.
  for (const auto& name : (*r)["env"]) EXPECT_TRUE(name == "HOME" || name == "PATH" || name == "LC_CTYPE") << name;
}

TEST_F(ArchiveNative, FailuresBecomeOneSentence) {
  // A relay that exits with an error has its message trimmed and put in parentheses; when the
  // message is missing, empty or not a string, the parentheses go too. A relay that exits with 0
  // but prints no readable record gets a different sentence.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"sys.stderr.write('{\"error\":\"x\"}'); sys.exit(1)\n", "원본 기록 보존에 실패했습니다(x). 계정을 전환하지 않았습니다"},
      {"sys.stderr.write('  {\"error\":\"  disk full  \"}\\n'); sys.exit(2)\n",
       "원본 기록 보존에 실패했습니다(disk full). 계정을 전환하지 않았습니다"},
      {"sys.stderr.write('Traceback: boom'); sys.exit(1)\n", "원본 기록 보존에 실패했습니다. 계정을 전환하지 않았습니다"},
      {"sys.stderr.write('{\"error\":\"\"}'); sys.exit(1)\n", "원본 기록 보존에 실패했습니다. 계정을 전환하지 않았습니다"},
      {"sys.stderr.write('{\"error\":5}'); sys.exit(1)\n", "원본 기록 보존에 실패했습니다. 계정을 전환하지 않았습니다"},
      {"print('archived, maybe')\n", "snapshot 검증 응답 오류"},
      // An answer past the size limit is cut off, never half-read as a record.
      {"print(json.dumps({'sessionId': 'a', 'pad': 'x' * 70000}))\n", "snapshot 검증 응답 오류"},
  };
  for (const auto& c : cases) {
    // Opening the script for writing empties it, so each case replaces the body of the one before.
    relay(c.body);
    auto r = archive();
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

TEST_F(ArchiveNative, LongRelayDetailIsCutTo200Characters) {
  // json.dumps escapes each character to six ASCII ones, while in UTF-8 it takes three bytes.
  // Expecting 200 whole characters, 600 bytes, shows that the cut is made after decoding and
  // counts characters, not bytes.
  relay("sys.stderr.write(json.dumps({'error': '가' * 300})); sys.exit(1)\n");
  auto r = archive();
  ASSERT_FALSE(r);
  std::string detail;
  for (int i = 0; i < 200; ++i) detail += "가";
  EXPECT_EQ(r.error(), "원본 기록 보존에 실패했습니다(" + detail + "). 계정을 전환하지 않았습니다");
}

TEST_F(ArchiveNative, AHangingRelayIsKilledAtTheDeadline) {
  // Far below the 600 seconds the relay sleeps, so the call can return soon only by giving up on
  // it.
  control::testing::set_archive_deadline(std::chrono::milliseconds(300));
  relay("import time\nopen(os.path.join(os.environ['HOME'], 'started'), 'w').close()\ntime.sleep(600)\n");
  auto r = archive();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "원본 snapshot 시간 초과. 원래 세션을 유지했습니다");
}

TEST_F(ArchiveNative, NoPythonOnThePathCannotStart) {
  relay("print('{}')\n");
  // The script exists but the folder on the PATH was never created, so the failure is one of
  // starting and not of the relay's answer.
  auto r = control::archive_native(script_, home_.string(), (home_ / "empty-bin").string(), "terminal-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "원본 snapshot을 시작하지 못했습니다");
}

// A loopback server answering one fixed reply per connection.
class FakeHub {
 public:
  // The port is left at 0 for the kernel to choose and read back with getsockname. The socket
  // listens before the thread starts, so a client can connect as soon as the constructor returns.
  explicit FakeHub(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // One connection is taken and then the thread ends, so each request needs a FakeHub of its
      // own.
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[1024];
      std::string req;
      // The request is read up to the blank line that ends its headers. Closing with unread bytes
      // could reset the connection and lose the reply.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      request_ = req;
      (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // A hub that nobody asked still has its thread blocked in accept. On Linux the shutdown wakes it
  // with an error, which close alone would not do, and the join would then hang.
  ~FakeHub() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Waits for the thread to finish, which makes request_ readable without a lock but blocks until
  // a client has come, so call it after hub_ready.
  std::string request() {
    thread_.join();
    // The destructor joins again, and joining a thread that is already joined throws, so an empty
    // one takes its place.
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  std::string reply_, request_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

class HubReady : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    home_ = fs::path(::mkdtemp(t));
  }
  void TearDown() override {
    control::testing::set_hub_port(47821);
    fs::remove_all(home_);
  }
  // Empty settings are enough, because the tests depend on the file being there and not on its
  // content.
  void configure() {
    fs::create_directories(home_ / ".zeb-korvane/mcp-hub");
    std::ofstream(home_ / ".zeb-korvane/mcp-hub/servers.json") << "{}";
  }
  fs::path home_;
};

TEST_F(HubReady, NotConfiguredAsksNobody) {
  // A healthy answer is on offer, so the false below comes from the absent marker and not from a
  // dead port.
  FakeHub hub("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}");
  control::testing::set_hub_port(hub.port());
  EXPECT_EQ(control::hub_ready(home_.string()), (fw::Json{{"configured", false}, {"ok", false}}));
  // A folder in the marker's place does not count either.
  fs::create_directories(home_ / ".zeb-korvane/mcp-hub/servers.json");
  EXPECT_EQ(control::hub_ready(home_.string()), (fw::Json{{"configured", false}, {"ok", false}}));
}

TEST_F(HubReady, ConfiguredAndAnsweringIsOkWithoutAToken) {
  configure();
  // The reply has no Content-Length, so its body ends when the connection closes, and the white
  // space around the JSON must be accepted.
  FakeHub hub("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n {\"ok\": true}\n");
  control::testing::set_hub_port(hub.port());
  EXPECT_EQ(control::hub_ready(home_.string()), (fw::Json{{"configured", true}, {"ok", true}}));
  std::string req = hub.request();
  EXPECT_EQ(req.rfind("GET /health HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_EQ(req.find("Authorization"), std::string::npos) << req;
}

TEST_F(HubReady, ConfiguredButNotHealthy) {
  configure();
  // In turn: an error status, a good status whose body is not JSON, and headers that never end, so
  // that there is no body at all.
  const char* replies[] = {
      "HTTP/1.1 401 Unauthorized\r\n\r\n{\"ok\":false}",
      "HTTP/1.1 200 OK\r\n\r\nnot json",
      "HTTP/1.1 200 OK\r\nno blank line",
  };
  for (const char* reply : replies) {
    FakeHub hub(reply);
    control::testing::set_hub_port(hub.port());
    EXPECT_EQ(control::hub_ready(home_.string()), (fw::Json{{"configured", true}, {"ok", false}})) << reply;
  }
  // Nothing listening.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  // The probe keeps the port until after the call, so no other process can take it and answer in
  // between.
  control::testing::set_hub_port(ntohs(a.sin_port));  // bound, never listening: refused
  EXPECT_EQ(control::hub_ready(home_.string()), (fw::Json{{"configured", true}, {"ok", false}}));
  ::close(probe);
}

}  // namespace
