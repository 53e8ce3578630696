// Each step of one daemon run fails with its own text: the pipes, the
// request's delivery and the reading of the answer. Real children where the
// system can be made to fail (a daemon that closes its input), replaced steps
// where it cannot (a pipe that was never made, a reader that breaks down).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "agents/conversation.h"

namespace fs = std::filesystem;

namespace {

class ConversationSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A daemon made of a shell script.
  fs::path daemon(const std::string& body) {
    fs::path p = root_ / "daemon";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // The system's steps, with the spawn recording the child's pid.
  conversation::Pipes pipes(platform::Stdio in = platform::Stdio::Pipe, platform::Stdio out = platform::Stdio::Pipe) {
    conversation::Pipes p = conversation::system_pipes();
    p.spawn = [this, in, out](const platform::Command& cmd) {
      platform::SpawnOptions o;
      o.in = in;
      o.out = out;
      o.err = platform::Stdio::Null;
      auto child = platform::spawn(cmd, o);
      if (child) pid_ = child->pid();
      return child;
    };
    return p;
  }
  fw::Result<fw::Json> run(const fs::path& exe, const conversation::Pipes& p, const fw::Json& payload = fw::Json::object()) {
    return conversation::request(exe, "terminal-x", "observe", payload, {}, p);
  }
  // Killed and reaped: no process, not even a zombie, under its pid.
  bool gone() const { return pid_ > 0 && ::kill(pid_, 0) == -1 && errno == ESRCH; }

  fs::path root_;
  pid_t pid_ = 0;
};

TEST_F(ConversationSteps, EachStepFailsWithItsOwnText) {
  // Would answer, if it got that far; it waits for its input to end first.
  const fs::path exe = daemon("cat >/dev/null; echo '{\"ok\":1}'; sleep 30");
  struct Case {
    const char* name;
    conversation::Pipes steps;
    const char* want;
  };
  auto failing_write = pipes();
  failing_write.write_all = [](int, std::string_view, std::chrono::steady_clock::time_point) {
    return conversation::WriteOutcome::Failed;
  };
  auto broken_reader = pipes();
  broken_reader.read_all = [](int, size_t) -> std::optional<std::string> { throw std::runtime_error("reader"); };
  auto failing_read = pipes();
  failing_read.read_all = [](int fd, size_t) -> std::optional<std::string> {
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return std::nullopt;
  };
  const Case cases[] = {
      {"no input pipe", pipes(platform::Stdio::Null), "공용 대화 입력 연결 실패"},
      {"the request is not delivered", failing_write, "공용 대화 요청 전송 실패"},
      {"no output pipe", pipes(platform::Stdio::Pipe, platform::Stdio::Null), "공용 대화 출력 연결 실패"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_ = 0;
    auto r = run(exe, c.steps);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
    EXPECT_TRUE(gone()) << "the daemon is killed and reaped";
  }
  // The reader's failures come once the daemon has ended by itself.
  const fs::path quick = daemon("cat >/dev/null; echo '{\"ok\":1}'");
  const Case after_the_end[] = {
      {"the reader breaks down", broken_reader, "대화 출력 확인 실패"},
      {"the read fails", failing_read, "대화 출력 읽기 실패"},
  };
  for (const auto& c : after_the_end) {
    SCOPED_TRACE(c.name);
    auto r = run(quick, c.steps);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  // And with the system's own steps the same daemon answers.
  auto fine = run(quick, pipes());
  ASSERT_TRUE(fine.ok()) << fine.error();
  EXPECT_EQ(*fine, (fw::Json{{"ok", 1}}));
}

// A daemon that shuts its input before reading a request too big for the
// pipe: the delivery fails for real (EPIPE), without a signal reaching this
// process.
TEST_F(ConversationSteps, ADaemonThatClosesItsInputFailsTheDelivery) {
  const fs::path exe = daemon("exec 0<&-; echo '{}'; sleep 30");
  auto r = run(exe, pipes(), fw::Json{{"text", std::string(120'000, 'x')}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "공용 대화 요청 전송 실패");
  EXPECT_TRUE(gone());
}

// A daemon that answers at length before it reads its input: the answer is
// read while the request is still being written, so neither side stalls.
TEST_F(ConversationSteps, AnAnswerWrittenBeforeTheRequestIsReadDoesNotStall) {
  const fs::path exe = daemon("printf '\"'; head -c 300000 /dev/zero | tr '\\0' x; printf '\"'; cat >/dev/null");
  auto r = run(exe, pipes(), fw::Json{{"text", std::string(120'000, 'y')}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, fw::Json(std::string(300'000, 'x')));
}

}  // namespace
