/*
 * Runs real child processes through run_limited to check output caps, exit codes, the environment
 * they receive and the deadline. It then checks which of the parent's variables child_env and
 * home_dir accept, and how par_map copes with a task that throws. The runner tests start programs
 * such as /bin/sh and /bin/cat by absolute path, so the host must have them there. The ProbeEnv
 * fixture edits the environment of the whole test process, and puts it back after each test.
 */
#include "monitor/probe.h"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using monitor::RunFailure;
using monitor::RunOutput;

// Unwraps a run that must have ended without a RunFailure. Otherwise it records a test failure and
// returns an empty RunOutput, so the caller's checks report mismatches instead of std::get
// throwing.
RunOutput ran(const monitor::RunOutcome& o) {
  EXPECT_TRUE(std::holds_alternative<RunOutput>(o));
  return std::holds_alternative<RunOutput>(o) ? std::get<RunOutput>(o) : RunOutput{};
}

const monitor::EnvList kPathOnly{{"PATH", "/usr/bin:/bin"}};

TEST(ProbeRunner, OutcomesOfAChild) {
  // 1 MiB under a 512 KiB cap: the first 524288 bytes, and the child still ends normally.
  auto big = ran(monitor::run_limited("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' x; echo e >&2"},
                                      kPathOnly, std::nullopt, 30, 524288));
  EXPECT_EQ(big.out, std::string(524288, 'x'));
  EXPECT_EQ(big.err, "e\n");
  EXPECT_EQ(big.code, 0);

  // The child exits without reading its 100000 bytes of input, more than a default Linux pipe
  // holds, so the write cannot complete. That must not hide exit code 3.
  auto three = ran(monitor::run_limited("/bin/sh", {"-c", "exit 3"}, kPathOnly, std::string(100000, 'y'), 30, 64));
  EXPECT_EQ(three.code, 3);

  // Death by signal leaves no exit status, yet it is reported as a RunOutput with code -1, not as
  // a RunFailure.
  auto killed = ran(monitor::run_limited("/bin/sh", {"-c", "kill -9 $$"}, kPathOnly, std::nullopt, 30, 64));
  EXPECT_EQ(killed.code, -1);

  auto fed = ran(monitor::run_limited("/bin/cat", {}, kPathOnly, std::string("certificate text"), 30, 4096));
  EXPECT_EQ(fed.out, "certificate text");

  auto big_err = ran(monitor::run_limited("/bin/sh", {"-c", "head -c 20000 /dev/zero >&2"}, kPathOnly,
                                          std::nullopt, 30, 64));
  EXPECT_EQ(big_err.err.size(), monitor::kStderrCap);

  // A program that cannot be started is a RunFailure too, and timed_out is what tells it from a
  // missed deadline.
  auto missing = monitor::run_limited("/nonexistent/aws", {}, kPathOnly, std::nullopt, 30, 64);
  ASSERT_TRUE(std::holds_alternative<RunFailure>(missing));
  EXPECT_FALSE(std::get<RunFailure>(missing).timed_out);
}

TEST(ProbeRunner, ChildGetsExactlyTheGivenEnvironment) {
  auto env = ran(monitor::run_limited("/usr/bin/env", {}, {{"PATH", "/bin"}, {"LANG", "C"}}, std::nullopt, 30, 4096));
  EXPECT_EQ(env.out, "LANG=C\nPATH=/bin\n");
}

TEST(ProbeRunner, DeadlineKillsTheChild) {
  char dir_template[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::string pid_file = std::string(dir_template) + "/pid";
  // exec lets sleep take over the shell's pid, so the number in the file names the very process
  // that the deadline must end.
  auto outcome = monitor::run_limited("/bin/sh", {"-c", "echo $$ > " + pid_file + "; exec sleep 60"}, kPathOnly,
                                      std::nullopt, 1, 64);
  ASSERT_TRUE(std::holds_alternative<RunFailure>(outcome));
  EXPECT_TRUE(std::get<RunFailure>(outcome).timed_out);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 only tests whether the pid exists. ESRCH needs the child to be reaped as well as
  // killed, because a zombie still counts as existing.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

class ProbeEnv : public ::testing::Test {
 protected:
  const char* names_[7] = {"HOME", "AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_CONFIG_FILE",
                           "AWS_SHARED_CREDENTIALS_FILE", "SSH_AUTH_SOCK"};
  // Runs parallel to names_. A nullopt marks a variable that was not set, so TearDown unsets it
  // rather than leaving it empty.
  std::vector<std::optional<std::string>> saved_;
  void SetUp() override {
    for (const char* n : names_) {
      const char* v = getenv(n);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(names_); ++i) {
      if (saved_[i]) setenv(names_[i], saved_[i]->c_str(), 1);
      else unsetenv(names_[i]);
    }
  }
};

TEST_F(ProbeEnv, CuratedVariablesInOrder) {
  setenv("HOME", "/home/tester", 1);
  setenv("AWS_PROFILE", "work", 1);
  // The empty region, the line feed, the control character and the 1025-character path each keep
  // their variable out of the expected list.
  setenv("AWS_REGION", "", 1);
  setenv("AWS_DEFAULT_REGION", "eu-west-1\nX=1", 1);
  setenv("AWS_CONFIG_FILE", "/home/tester/.aws/config\xc2\x85", 1);  // U+0085 is a control character
  setenv("AWS_SHARED_CREDENTIALS_FILE", std::string(1025, 'a').c_str(), 1);
  setenv("SSH_AUTH_SOCK", "/tmp/agent.sock", 1);
  const monitor::EnvList base{{"PATH", monitor::kProbePath},
                              {"LANG", "en_US.UTF-8"},
                              {"AWS_PAGER", ""},
                              {"HOME", "/home/tester"},
                              {"AWS_PROFILE", "work"}};
  EXPECT_EQ(monitor::child_env(false), base);
  auto with_agent = base;
  with_agent.emplace_back("SSH_AUTH_SOCK", "/tmp/agent.sock");
  EXPECT_EQ(monitor::child_env(true), with_agent);
}

TEST_F(ProbeEnv, HomeMustBeAbsolute) {
  // The three refused values are empty, relative, and absolute but not valid UTF-8.
  for (const char* bad : {"", "relative/home", "/home/\xff"}) {
    setenv("HOME", bad, 1);
    EXPECT_FALSE(monitor::home_dir()) << bad;
    for (const auto& [name, value] : monitor::child_env(false)) EXPECT_NE(name, "HOME") << bad;
  }
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(monitor::home_dir(), "/home/tester");
}

TEST(ProbeRunner, ParMapKeepsTargetOrderAndContainsFailures) {
  std::vector<std::string> servers{"alpha", "beta", "gamma"};
  auto results = monitor::par_map(
      servers,
      [](const std::string& s) -> std::pair<std::string, std::string> {
        // The exception must cost only its own entry: the third argument supplies the result for
        // "beta", which stays in second place.
        if (s == "beta") throw std::runtime_error("probe broke");
        return {s, "ok"};
      },
      [](const std::string& s) { return std::pair<std::string, std::string>{s, "internal"}; });
  const std::vector<std::pair<std::string, std::string>> want{{"alpha", "ok"}, {"beta", "internal"}, {"gamma", "ok"}};
  EXPECT_EQ(results, want);
}

}  // namespace
