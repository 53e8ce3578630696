// The request queue between the control socket and the page: a request
// waits until the page takes and answers it, a late answer is dropped, and
// the socket serves a bounded number of clients, each for a bounded time.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "control/control_socket.h"
#include "control/control_state.h"
#include "testing/test_support.h"

namespace {

using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;
using namespace std::chrono_literals;

int connect_to(const fsys::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, p.c_str(), sizeof(a.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// A client whose request is sent now and whose reply is read on a thread.
std::future<std::string> ask(const fsys::path& sock, const std::string& line) {
  int fd = connect_to(sock);
  EXPECT_GE(fd, 0);
  send_all(fd, line);
  return std::async(std::launch::async, [fd] { return read_to_end(fd); });
}

class ControlQueueTest : public ::testing::Test {
 protected:
  TempHome home;
  fsys::path sock = home.dir() / ".zeb-korvane" / "control.sock";
  // The accept loop runs until the process ends, like the app it holds.
  TestApp& app = keep_for_process(TestApp::make<control::ControlState>());
  control::ControlState& state = app.app().state<control::ControlState>();

  void SetUp() override {
    control::testing::set_timeouts({10s, 60s});
    control::start(app.app());
  }
  void TearDown() override {
    control::stop_listening();
    control::testing::set_timeouts({});
    control::testing::set_max_clients(control::kMaxClients);
  }

  // Takes the queue until it holds `n` requests in all (the socket threads
  // queue them when they get to it).
  fw::Json take_until(size_t n) {
    fw::Json all = fw::Json::array();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (all.size() < n && std::chrono::steady_clock::now() < deadline) {
      auto got = app.call("control_take", fw::Json::object());
      EXPECT_TRUE(got.ok) << got.error();
      for (auto& r : got.value) all.push_back(r);
      if (all.size() < n) std::this_thread::sleep_for(5ms);
    }
    return all;
  }
  fw::Json respond(const std::string& id, fw::Json response) {
    auto r = app.call("control_respond", fw::Json{{"id", id}, {"response", std::move(response)}});
    EXPECT_TRUE(r.ok) << r.error();
    return r.value;
  }
  size_t pings() {
    size_t n = 0;
    for (const auto& l : app.output())
      if (l.value("event", "") == "control-ping") ++n;
    return n;
  }
};

TEST_F(ControlQueueTest, ARequestIsQueuedPingedTakenAndAnsweredByItsId) {
  auto a = ask(sock, "{\"id\":\"a\",\"method\":\"list_tabs\"}\n");
  auto b = ask(sock, "{\"id\":\"b\",\"method\":\"read_tab\",\"params\":{\"tab\":\"x\"}}\n");
  fw::Json taken = take_until(2);
  ASSERT_EQ(taken.size(), 2u);
  std::map<std::string, fw::Json> by_id;
  for (auto& r : taken) by_id[r["id"].get<std::string>()] = r;
  EXPECT_EQ(by_id["a"].dump(), R"({"id":"a","method":"list_tabs","params":{}})");
  EXPECT_EQ(by_id["b"].dump(), R"({"id":"b","method":"read_tab","params":{"tab":"x"}})");
  // Each socket thread pings after it has queued its request, so the take
  // can see a request whose ping is still on its way.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pings() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pings(), 2u);
  // Answers in the other order reach the right connections, unchanged.
  EXPECT_TRUE(respond("b", fw::Json{{"error", "없는 탭"}}).is_null());
  EXPECT_TRUE(respond("a", fw::Json{{"result", fw::Json::array({1, "둘"})}}).is_null());
  EXPECT_EQ(b.get(), "{\"error\":\"없는 탭\"}\n");
  EXPECT_EQ(a.get(), "{\"result\":[1,\"둘\"]}\n");
  EXPECT_EQ(take_until(0).size(), 0u) << "the queue was emptied by the take";
}

TEST_F(ControlQueueTest, AnAnswerAfterTheTimeOutIsDroppedAndTheRequestLeavesTheQueue) {
  control::testing::set_timeouts({10s, 200ms});
  auto a = ask(sock, "{\"id\":\"late\",\"method\":\"list_tabs\"}\n");
  EXPECT_EQ(a.get(), "{\"error\":\"앱이 제때 답하지 않았다(창이 로딩 중일 수 있다)\"}\n");
  EXPECT_EQ(take_until(0).size(), 0u) << "a withdrawn request is not performed";
  EXPECT_TRUE(respond("late", fw::Json{{"result", 1}}).is_null());
  // The id is free again and the next request under it is served normally.
  control::testing::set_timeouts({10s, 60s});
  auto again = ask(sock, "{\"id\":\"late\",\"method\":\"list_tabs\"}\n");
  ASSERT_EQ(take_until(1).size(), 1u);
  respond("late", fw::Json{{"result", 2}});
  EXPECT_EQ(again.get(), "{\"result\":2}\n");
}

TEST_F(ControlQueueTest, APoisonedQueueOrPendingTableFailsTheCommandsWithTheLockText) {
  state.queue.lock_ignore_poison().poison();
  auto take = app.call("control_take", fw::Json::object());
  EXPECT_FALSE(take.ok);
  EXPECT_EQ(take.error(), "poisoned lock: another task failed inside");
  state.queue.clear_poison();
  state.pending.lock_ignore_poison().poison();
  auto r = app.call("control_respond", fw::Json{{"id", "x"}, {"response", nullptr}});
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(ask(sock, "{\"id\":\"p\",\"method\":\"list_tabs\"}\n").get(), "{\"error\":\"중복 id\"}\n");
  state.pending.clear_poison();
}

TEST_F(ControlQueueTest, BothCommandsRefuseAPageThatIsNotLocal) {
  for (const char* cmd : {"control_take", "control_respond"}) {
    auto r = app.call(cmd, fw::Json{{"id", "x"}, {"response", nullptr}}, "https://example.com/");
    EXPECT_FALSE(r.ok) << cmd;
  }
}

// A client that sends a byte now and then cannot hold its connection past
// the read time-out: the bound is for the whole line.
TEST_F(ControlQueueTest, ATricklingClientIsDroppedAfterTheReadTimeOutWithoutAReply) {
  control::testing::set_timeouts({300ms, 60s});
  int fd = connect_to(sock);
  ASSERT_GE(fd, 0);
  std::string line = "{\"id\":\"t\",\"method\":\"LIST_TABS\"}\n";  // refused at once if ever complete
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (char ch : line) {
      if (stop) return;
      if (::send(fd, &ch, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  stop = true;
  trickle.join();
  ::close(fd);
  EXPECT_EQ(got, "") << "the line was never complete within the time-out";
}

TEST_F(ControlQueueTest, ClientsBeyondTheCapAreClosedAtOnceAndServedAgainLater) {
  // Connections of earlier tests end just after their replies.
  for (int i = 0; i < 3000 && control::testing::clients() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(control::testing::clients(), 0u);
  control::testing::set_max_clients(2);
  auto a = ask(sock, "{\"id\":\"a\",\"method\":\"list_tabs\"}\n");
  auto b = ask(sock, "{\"id\":\"b\",\"method\":\"list_tabs\"}\n");
  ASSERT_EQ(take_until(2).size(), 2u);  // both are being served
  // Well within the read time-out: only the cap can close this one.
  EXPECT_EQ(ask(sock, "{\"id\":\"c\",\"method\":\"LIST_TABS\"}\n").get(), "");
  respond("a", fw::Json{{"result", 1}});
  respond("b", fw::Json{{"result", 2}});
  EXPECT_EQ(a.get(), "{\"result\":1}\n");
  EXPECT_EQ(b.get(), "{\"result\":2}\n");
  // The served clients' threads end just after their replies: wait for a
  // slot rather than assume one is free.
  std::string later;
  for (int i = 0; i < 3000 && later.empty(); ++i) {
    later = ask(sock, "{\"id\":\"c\",\"method\":\"LIST_TABS\"}\n").get();
    if (later.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(later, "{\"error\":\"허용되지 않은 메서드: LIST_TABS\"}\n");
}

// Taking a request copies and writes its params on the window's thread; a
// deep enough line would exhaust that thread's stack and end every tab.
TEST_F(ControlQueueTest, AHundredThousandDeepLineIsRefusedAndTheNextRequestIsServed) {
  std::string deep = "{\"id\":\"d\",\"method\":\"list_tabs\",\"params\":" + std::string(100'000, '[') +
                     std::string(100'000, ']') + "}\n";
  EXPECT_EQ(ask(sock, deep).get(), "{\"error\":\"bad json: nested deeper than 512 levels\"}\n");
  EXPECT_EQ(take_until(0).size(), 0u) << "nothing was queued";
  auto a = ask(sock, "{\"id\":\"d\",\"method\":\"list_tabs\"}\n");
  ASSERT_EQ(take_until(1).size(), 1u);
  respond("d", fw::Json{{"result", 1}});
  EXPECT_EQ(a.get(), "{\"result\":1}\n");
}

TEST(ControlRequestCheck, LinesAreCheckedInOrder) {
  auto nested = [](size_t levels) {
    return "{\"id\":\"1\",\"method\":\"list_tabs\",\"params\":" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  struct Case {
    std::string line;
    std::string reply;  // empty: accepted
  } cases[] = {
      {"{\"id\":\"\",\"method\":\"list_tabs\"}", ""},
      {"{\"id\":\"" + std::string(64, 'i') + "\",\"method\":\"korvane_api\"}", ""},
      {"{\"id\":\"" + std::string(65, 'i') + "\",\"method\":\"list_tabs\"}", "id 없음"},
      {"[{\"id\":\"1\",\"method\":\"list_tabs\"}]", "id 없음"},
      {"{\"id\":1,\"method\":\"list_tabs\"}", "id 없음"},
      {"{\"id\":\"1\"}", "method 없음"},
      {"{\"id\":\"1\",\"method\":7}", "method 없음"},
      {"{\"id\":\"1\",\"method\":\"LIST_TABS\"}", "허용되지 않은 메서드: LIST_TABS"},
      {"{\"id\":\"1\",\"method\":\"control_take\"}", "허용되지 않은 메서드: control_take"},
      // The request object itself is the first of the 512 levels.
      {nested(511), ""},
      {nested(512), "bad json: nested deeper than 512 levels"},
      {std::string(40'000, '['), "bad json: nested deeper than 512 levels"},
      // Brackets inside strings open nothing.
      {"{\"id\":\"1\",\"method\":\"list_tabs\",\"params\":\"" + std::string(1000, '[') + "\\\"\"}", ""},
  };
  for (const auto& c : cases) {
    auto r = control::check_request(c.line);
    if (c.reply.empty()) {
      EXPECT_TRUE(std::holds_alternative<control::Request>(r)) << c.line;
    } else {
      ASSERT_TRUE(std::holds_alternative<fw::Json>(r)) << c.line;
      EXPECT_EQ(std::get<fw::Json>(r)["error"], c.reply) << c.line;
    }
  }
  auto bad = control::check_request("{\"id\":");
  ASSERT_TRUE(std::holds_alternative<fw::Json>(bad));
  EXPECT_EQ(std::get<fw::Json>(bad)["error"].get<std::string>().rfind("bad json: ", 0), 0u);
  auto absent = std::get<control::Request>(control::check_request("{\"id\":\"1\",\"method\":\"list_tabs\"}"));
  EXPECT_EQ(absent.params, fw::Json::object());
  auto null = std::get<control::Request>(control::check_request("{\"id\":\"1\",\"method\":\"list_tabs\",\"params\":null}"));
  EXPECT_TRUE(null.params.is_null());
}

}  // namespace
