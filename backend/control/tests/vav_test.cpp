#include "control/vav.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;

namespace {

const char* kOff = "vav 서버가 꺼져 있어요. 이 컴퓨터에서 vav 서버를 켜 주세요";
const char* kTooBig = "vav 답변이 너무 커요. 더 짧게 질문해 주세요";
const char* kUnreadable = "vav 답변을 읽지 못했어요";
const char* kServerFailed = "vav 서버가 요청을 처리하지 못했어요";
const char* kAuth = "vav 연결 인증을 확인해 주세요";

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One self-signed certificate for the whole suite.
class VavTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/zk.XXXXXX";
    dir_ = new fs::path(fs::canonical(::mkdtemp(t)));
    platform::Command cmd;
    cmd.program = "/usr/bin/openssl";
    cmd.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-keyout", (*dir_ / "key.pem").string(), "-out", (*dir_ / "cert.pem").string()};
    auto r = platform::run(cmd, platform::RunOptions{});
    ASSERT_TRUE(r && r->success());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void TearDown() override {
    // A test that never called serve leaves the optional empty, hence the check before
    // terminating.
    if (server_) (void)server_->terminate("test over");
    server_.reset();
    vav::testing::set_port(8765);
    vav::testing::set_total_timeout(std::chrono::seconds(120));
  }

  // Starts the stand-in server in `mode` and points the client at it; waits
  // for the port line it prints once it listens.
  void serve(const std::string& mode) {
    // Each server starts without an old request log, so what requests() returns belongs to the
    // current one.
    fs::remove(*dir_ / "requests.log");
    platform::Command cmd;
    cmd.program = "/usr/bin/python3";
    fs::path script = zk_test::source_path("backend/control/tests/vav_test_server.py");
    cmd.args = {script.string(), (*dir_ / "cert.pem").string(),
                (*dir_ / "key.pem").string(), (*dir_ / "requests.log").string(), mode};
    auto c = platform::spawn(cmd);
    ASSERT_TRUE(c) << c.error();
    server_.emplace(std::move(*c));
    // Reading one byte at a time stops exactly at the newline. If the child exits before printing,
    // read returns 0 and the line stays empty, which the assertion catches before stoi could throw
    // on it.
    std::string line;
    char ch;
    while (::read(server_->out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
    ASSERT_FALSE(line.empty());
    vav::testing::set_port(std::stoi(line));
  }
  std::string requests() { return read_file(*dir_ / "requests.log"); }
  // Folds both outcomes into one string. The "ok: " prefix keeps a successful reply from passing
  // as an error text: reply "r" becomes "ok: r".
  std::string error_of(std::string_view prompt) {
    auto r = vav::ask(prompt);
    return r ? "ok: " + r->reply : r.error();
  }

  static fs::path* dir_;
  std::optional<platform::Child> server_;
};
fs::path* VavTest::dir_ = nullptr;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(VavTest, PromptLimitsAreCountedInCharactersBeforeTrimming) {
  serve("echo");
  // Korean syllables are three bytes each: the limit counts characters.
  std::string exact = repeat("가", 4000);
  auto r = vav::ask(exact);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, exact);
  EXPECT_EQ(r->audio, "application/json");

  // Trimmed, this prompt would be 3,999 characters, but with its two spaces it counts 4,001 and is
  // refused.
  EXPECT_EQ(error_of(" " + repeat("a", 3999) + " "), "vav 질문은 4,000자 이내로 입력해 주세요");
  EXPECT_EQ(error_of(repeat("a", 4001)), "vav 질문은 4,000자 이내로 입력해 주세요");

  // The prompt is sent trimmed.
  r = vav::ask("  hello \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, "hello");

  // Blank prompts must fail locally: an unchanged log size shows that no request was recorded. The
  // 4,000 spaces sit exactly at the limit, so they get the blank error and not the length error.
  size_t before = requests().size();
  for (std::string blank : {std::string(""), std::string(" \t\n"), std::string("\u3000 "), repeat(" ", 4000)})
    EXPECT_EQ(error_of(blank), "vav에게 할 말을 입력해 주세요");
  EXPECT_EQ(requests().size(), before);
}

TEST_F(VavTest, NothingListening) {
  // A port that was just free: bind, read it, close.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the kernel picks a free one, which getsockname then
  // reports.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  vav::testing::set_port(ntohs(a.sin_port));
  EXPECT_EQ(error_of("hi"), kOff);
}

TEST_F(VavTest, StatusCodes) {
  // A redirect is expected to fail just like a 500 does.
  for (auto [status, want] : std::vector<std::pair<int, const char*>>{
           {401, kAuth}, {403, kAuth}, {500, kServerFailed}, {302, kServerFailed}}) {
    serve("status:" + std::to_string(status));
    EXPECT_EQ(error_of("hi"), want) << status;
    (void)server_->terminate("next case");
    server_.reset();
  }
}

TEST_F(VavTest, ReplySizeCap) {
  for (std::string kind : {"size", "chunked"}) {
    serve(kind + ":307200");
    EXPECT_EQ(error_of("hi"), "ok: r") << kind;
    (void)server_->terminate("next case");
    // The previous child is terminated but still held here; emplace in serve destroys it before
    // storing the new one. One byte more than the accepted 307200 must give the size error.
    serve(kind + ":307201");
    EXPECT_EQ(error_of("hi"), kTooBig) << kind;
    (void)server_->terminate("next case");
    server_.reset();
  }
}

TEST_F(VavTest, ReplyShape) {
  // The first four bodies lack audio, are not JSON, have text after the object, or give reply a
  // number. The last shows that unknown keys and outer whitespace are accepted and that the reply
  // keeps its own spaces.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"reply":"r"})", kUnreadable},
      {"not json", kUnreadable},
      {R"({"reply":"r","audio":"a"} x)", kUnreadable},
      {R"({"reply":1,"audio":"a"})", kUnreadable},
      {R"({"reply":" \n ","audio":"a"})", "vav 답변이 비어 있어요. 잠시 후 다시 시도하세요"},
      {R"( {"reply":"  hi  ","audio":"b64","extra":1} )", "ok:   hi  "},
  };
  for (const auto& c : cases) {
    serve("raw:" + c.body);
    EXPECT_EQ(error_of("hi"), c.want) << c.body;
    (void)server_->terminate("next case");
    server_.reset();
  }
}

TEST_F(VavTest, SlowServerTimesOut) {
  serve("hang");
  // Shortened so that the test waits about two seconds; TearDown restores the longer limit.
  vav::testing::set_total_timeout(std::chrono::seconds(2));
  EXPECT_EQ(error_of("hi"), "vav 응답 시간이 초과됐어요. 요청이 이미 처리됐을 수 있으니 확인 후 다시 시도하세요");
}

TEST_F(VavTest, EnvironmentProxyIsIgnored) {
  serve("echo");
  // A proxy that does not exist: going through it would fail.
  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  auto r = vav::ask("direct");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked only after the proxy variables are unset, because a failing ASSERT returns at once and
  // would leave them set for later tests.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, "direct");
}

}  // namespace
