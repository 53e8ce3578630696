/*
 * Checks the control socket from a client's side: binding the path, serving connections on it and
 * giving it up again. Tests get a listener from bind_listener and run accept_loop on a detached
 * thread, or let start do both, then connect and compare the reply byte for byte. The requests
 * sent to a served socket are either refused for their missing id or closed without a reply, so no
 * test needs a page to answer. The accept loops outlive their tests, which is why the application
 * they use is kept for the whole process.
 */
#include "control/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "framework/log.h"
#include "testing/test_support.h"

namespace {

using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;

int connect_to(const fsys::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The struct is zeroed and its last byte is left out of the copy, so the path stays terminated
  // even when it has to be cut.
  std::strncpy(a.sun_path, p.c_str(), sizeof(a.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the server closes; nothing when the
// connection could not be made.
std::optional<std::string> talk(const fsys::path& p, const std::string& request) {
  int fd = connect_to(p);
  if (fd < 0) return std::nullopt;
  size_t off = 0;
  while (off < request.size()) {
    // The server may close before it has taken the whole request, as with an overlong line;
    // without the flag the resulting SIGPIPE would end the test process.
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);  // no more to come: the server need not wait
  std::string out;
  char buf[4096];
  // The reply has no length of its own, so it ends where the server closes. An empty string
  // therefore means connected but not answered, unlike nullopt.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Looks at the path itself without following a link. A missing file gives 0, which fails both the
// socket test and the 0600 comparison.
mode_t mode_of(const fsys::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// A request the handler refuses by itself, without the page.
const std::string kNoId = "{\"error\":\"id 없음\"}\n";

class ControlSocketTest : public ::testing::Test {
 protected:
  TempHome home;
  // Initialised from home, so it has to stay declared after it.
  fsys::path sock = home.dir() / "c.sock";
  // The accept loops of these tests run until the process ends.
  TestApp& app = keep_for_process(TestApp::make<>());

  // bind_listener has three outcomes: an error, success without a value when another instance
  // serves the path, and success with a descriptor. The first two are recorded as failures and
  // give -1; otherwise the caller owns the descriptor.
  int listen_here() {
    auto fd = control::bind_listener(sock);
    EXPECT_TRUE(fd.ok()) << fd.error();
    EXPECT_TRUE(fd.ok() && fd->has_value());
    return fd.ok() && fd->has_value() ? **fd : -1;
  }
  void serve(int fd) {
    // The thread gets a copy of this pointer rather than the fixture, which is destroyed while the
    // detached loop still runs.
    TestApp* a = &app;
    std::thread([fd, a] { control::accept_loop(fd, a->app()); }).detach();
  }
};

TEST_F(ControlSocketTest, AFreshSocketIsPrivateAndCloseOnExec) {
  int fd = listen_here();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(S_ISSOCK(mode_of(sock)));
  EXPECT_EQ(mode_of(sock) & 0777, 0600u);
  // Without this flag a program started by the application would inherit the listener and could
  // keep it open.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(mode_of(home.dir() / "c.sock.lock") & 0777, 0600u);
  ::close(fd);
}

TEST_F(ControlSocketTest, ASecondInstanceLeavesTheServedSocketAlone) {
  int fd = listen_here();
  serve(fd);
  struct stat before {};
  ::stat(sock.c_str(), &before);
  auto second = control::bind_listener(sock);
  ASSERT_TRUE(second.ok()) << second.error();
  // Finding the path already served is a success without a value, not an error.
  EXPECT_FALSE(second->has_value());
  struct stat after {};
  ::stat(sock.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file was not replaced";
  EXPECT_EQ(talk(sock, "{}\n"), kNoId) << "the first one still answers";
}

TEST_F(ControlSocketTest, StaleFilesAreReplacedByAWorkingPrivateSocket) {
  // A socket whose owner is gone, and a plain file of something else.
  int dead = listen_here();
  ::close(dead);
  // Closing the listener leaves its file behind, so the path exists but connecting to it is
  // refused.
  ASSERT_FALSE(talk(sock, "x\n")) << "nobody listens on the stale socket";
  // Round 0 meets the dead socket, round 1 a plain file open to everyone, so the 0600 below cannot
  // have been taken over from the old file.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      fsys::remove(sock);
      std::ofstream(sock) << "junk";
      fsys::permissions(sock, fsys::perms::all);
    }
    int fd = listen_here();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(S_ISSOCK(mode_of(sock)));
    EXPECT_EQ(mode_of(sock) & 0777, 0600u);
    serve(fd);
    EXPECT_EQ(talk(sock, "{}\n"), kNoId);
  }
}

// Two instances starting at the same moment: exactly one binds, and its
// socket is the one left reachable.
TEST_F(ControlSocketTest, InstancesStartingTogetherNeverOrphanTheWinnersSocket) {
  // The collision depends on timing, so it is tried many times, each on a path that no earlier
  // round has touched.
  for (int round = 0; round < 40; ++round) {
    fsys::path p = home.dir() / ("r" + std::to_string(round) + ".sock");
    std::optional<int> fds[2];
    std::thread t[2];
    for (int i = 0; i < 2; ++i)
      t[i] = std::thread([&, i] {
        auto r = control::bind_listener(p);
        // Each thread writes its own slot and the slots are read after both joins, so no lock is
        // needed.
        if (r.ok()) fds[i] = *r;
      });
    for (auto& th : t) th.join();
    int winners = (fds[0].has_value() ? 1 : 0) + (fds[1].has_value() ? 1 : 0);
    ASSERT_EQ(winners, 1) << "round " << round;
    int winner = fds[0] ? *fds[0] : *fds[1];
    int c = connect_to(p);
    ASSERT_GE(c, 0) << "round " << round << ": the winner's socket is unreachable";
    // A Unix connection is queued on its listener before accept is called, so the winner must find
    // it at once. Non-blocking turns a connection that went elsewhere into a failure instead of a
    // hang.
    int accepted = ::accept4(winner, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    EXPECT_GE(accepted, 0) << "the connection reached another socket";
    ::close(c);
    if (accepted >= 0) ::close(accepted);
    ::close(winner);
  }
}

TEST_F(ControlSocketTest, RequestLinesAreReadWithinTheirLimits) {
  serve(listen_here());
  // The limit counts the line feed: 1 bracket, limit - 3 spaces, 1 bracket and the feed make
  // exactly limit bytes, while limit letters and a feed make one too many.
  const size_t limit = control::kMaxRequestBytes;
  struct Case {
    const char* what;
    std::string request;
    bool replied;
  } cases[] = {
      {"a request line", "[1]\n", true},
      {"exactly the limit with its line feed", "[" + std::string(limit - 3, ' ') + "]\n", true},
      {"one byte more before the line feed", std::string(limit, 'a') + "\n", false},
      {"no line feed", "{\"id\":\"1\"}", false},
      {"not UTF-8", "{\"id\":\"\xff\"}\n", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    auto got = talk(sock, c.request);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.replied ? kNoId : "") << c.what;
  }
}

TEST_F(ControlSocketTest, PathsTooLongForASocketAreReported) {
  // The name alone has 120 characters, more than the 108 bytes Linux has for a socket path.
  auto r = control::bind_listener(home.dir() / std::string(120, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("too long"), std::string::npos) << r.error();
}

// As the process ends the listener stops taking connections, so that the
// next process (a restart) binds afresh instead of seeing another instance.
TEST(ControlStop, AStoppedListenerRefusesAndTheNextStartBindsAfresh) {
  TempHome home;
  TestApp& app = keep_for_process(TestApp::make<>());
  fsys::path sock = home.dir() / ".zeb-korvane" / "control.sock";
  control::start(app.app());
  ASSERT_EQ(talk(sock, "{}\n"), kNoId);
  control::stop_listening();
  EXPECT_EQ(talk(sock, "{}\n"), std::nullopt) << "no connection after the stop";
  EXPECT_TRUE(fsys::exists(sock)) << "the file stays";
  // The stopped listener's file is still in place here, so this bind has to recognise it as stale
  // and replace it.
  auto next = control::bind_listener(sock);
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_TRUE(next->has_value()) << "the stopped listener does not count as a running instance";
  std::thread([fd = **next, &app] { control::accept_loop(fd, app.app()); }).detach();
  EXPECT_EQ(talk(sock, "{}\n"), kNoId);
}

TEST(ControlStart, TheSecondStartLogsThatTheSocketIsServedAndKeepsTheFirst) {
  zk_test::LogCapture log;
  TempHome home;
  TestApp& app = keep_for_process(TestApp::make<>());
  control::start(app.app());
  fsys::path sock = home.dir() / ".zeb-korvane" / "control.sock";
  EXPECT_EQ(mode_of(sock.parent_path()) & 0777, 0700u);
  EXPECT_EQ(mode_of(sock) & 0777, 0600u);
  control::start(app.app());
  log.stop();
  // Comparing the whole list also shows that the first start logged nothing.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"control socket already served by another instance"});
  EXPECT_EQ(talk(sock, "{}\n"), kNoId);
  EXPECT_EQ(control::socket_path(), sock);
  ::unsetenv("HOME");
  // The answer changes with HOME, so the path is worked out at each call and not remembered.
  EXPECT_EQ(control::socket_path(), std::nullopt);
}

}  // namespace
