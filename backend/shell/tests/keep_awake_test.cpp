/*
 * Turns keep-awake on and off through the `keep_awake_set` command and checks the child process
 * behind it. A shell script takes the place of the real inhibitor and appends its pid to a file,
 * so the number of pids tells how many children were started. The running child sits in the
 * process-wide `keep_awake::SLOT`, and the command override is process-wide too, so each test has
 * to leave both as it found them. The last tests use the product's own command without a login
 * manager, and kill a real application process to see its child end.
 */
#include "shell/keep_awake.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "framework/log.h"
#include "framework/origin_guard.h"
#include "shell/tests/processes.h"
#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;

using shell_test::running;
using shell_test::wait_until;

// A file that does not exist yet gives an empty list, so callers can poll this while the child is
// still starting.
std::vector<pid_t> pids_in(const fsys::path& file) {
  std::vector<pid_t> out;
  std::ifstream in(file);
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

// A stand-in inhibitor that notes its pid and then runs `body`: by default it
// lives until its input ends.
fsys::path write_inhibitor(const fsys::path& dir, const std::string& body = "exec cat") {
  fsys::path script = dir / "inhibitor.sh";
  // Appending keeps the pids of earlier starts. The usual bodies begin with `exec`, which keeps
  // the shell's pid, so the pid noted is that of the process which goes on running.
  std::ofstream(script) << "#!/bin/sh\necho $$ >> " << (dir / "pids").string() << "\n" << body << "\n";
  fsys::permissions(script, fsys::perms::owner_all);
  return script;
}

class KeepAwakeTest : public ::testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<TestApp> app = TestApp::make<>();
  fsys::path pids_file = home.dir() / "pids";

  void SetUp() override { keep_awake::set_command_for_tests(std::vector<std::string>{write_inhibitor(home.dir())}); }
  // The child is stopped while `app` and the script's folder still exist. The override is dropped
  // afterwards, so that later tests outside this fixture get the product's command.
  void TearDown() override {
    ASSERT_TRUE(app->call("keep_awake_set", fw::Json{{"on", false}}).ok);
    keep_awake::set_command_for_tests(std::nullopt);
  }
  zk_test::Answer set(bool on) { return app->call("keep_awake_set", fw::Json{{"on", on}}); }
};

TEST_F(KeepAwakeTest, OnTwiceStartsOneChildAndOffStopsIt) {
  ASSERT_TRUE(set(true).ok);
  ASSERT_TRUE(set(true).ok);
  ASSERT_TRUE(wait_until([&] { return !pids_in(pids_file).empty(); }));
  // A wrongly started second child needs a moment to note its pid; without the pause the count
  // could be taken too early and still be one.
  std::this_thread::sleep_for(100ms);
  auto pids = pids_in(pids_file);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(running(pids[0]));
  auto off = set(false);
  ASSERT_TRUE(off.ok);
  EXPECT_TRUE(off.value.is_null());
  EXPECT_FALSE(running(pids[0])) << "stopped and reaped before the answer";
  EXPECT_TRUE(set(false).ok) << "off with nothing running";
}

TEST_F(KeepAwakeTest, AChildKilledFromOutsideIsReplacedOnTheNextOn) {
  ASSERT_TRUE(set(true).ok);
  ASSERT_TRUE(wait_until([&] { return pids_in(pids_file).size() == 1; }));
  pid_t first = pids_in(pids_file)[0];
  ::kill(first, SIGKILL);
  // Waits until the slot's own child handle reports the exit, not just until the signal is sent.
  // The lock is taken anew on each poll and released between polls.
  ASSERT_TRUE(wait_until([&] {
    auto s = keep_awake::SLOT.lock_ignore_poison();
    auto st = (*s)->try_wait();
    return st && st->has_value();
  }));
  ASSERT_TRUE(set(true).ok);
  ASSERT_TRUE(wait_until([&] { return pids_in(pids_file).size() == 2; }));
  EXPECT_TRUE(running(pids_in(pids_file)[1]));
}

TEST_F(KeepAwakeTest, AStartFailureIsReportedAndLeavesNothingRunning) {
  // Replaces the script from SetUp with a path that does not exist, so starting the child fails.
  keep_awake::set_command_for_tests(std::vector<std::string>{(home.dir() / "missing").string()});
  auto a = set(true);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error().rfind("keep awake failed: ", 0), 0u) << a.error();
  EXPECT_FALSE(keep_awake::SLOT.lock_ignore_poison()->has_value());
}

TEST_F(KeepAwakeTest, PagesOfOtherOriginsAreRefused) {
  auto a = app->call("keep_awake_set", fw::Json{{"on", true}}, "https://example.com/");
  EXPECT_EQ(a.error(), "Command keep_awake_set not allowed by ACL");
  EXPECT_FALSE(keep_awake::SLOT.lock_ignore_poison()->has_value());
}

TEST_F(KeepAwakeTest, APoisonedSlotIsReported) {
  // The guard is a temporary and lets go of the lock at the end of the statement, so the next call
  // finds a poisoned slot and not a held one.
  keep_awake::SLOT.lock_ignore_poison().poison();
  EXPECT_EQ(set(true).error(), "keep_awake lock poisoned");
  // The slot outlives this test, and TearDown needs its own call to succeed.
  keep_awake::SLOT.clear_poison();
}

// The product's own inhibitor needs logind. Where no login manager answers
// (here: the system bus address leads nowhere) turning keep-awake on fails
// with a text the page can show, and nothing runs.
TEST(KeepAwakeProductCommand, WithoutALoginManagerTheCallFailsAndNothingRuns) {
  zk_test::LogCapture log;
  TempHome home;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zk-no-bus", 1);
  auto app = TestApp::make<>();
  auto r = app->call("keep_awake_set", fw::Json{{"on", true}});
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), std::string("keep awake failed: ") + keep_awake::kNoLoginManager);
  EXPECT_FALSE(keep_awake::SLOT.lock_ignore_poison()->has_value());
  // Capturing ends before the lines are compared; the comparison also shows that the failure is
  // logged exactly once.
  log.stop();
  EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("keep-awake: ") + keep_awake::kNoLoginManager});
  EXPECT_TRUE(app->call("keep_awake_set", fw::Json{{"on", false}}).ok) << "off with nothing running is fine";
}

// The child ends with the application, even when the application is killed
// without a chance to stop it: an inhibitor that reads its input and one that
// never does (which only the parent-death signal ends).
class KeepAwakeLifetime : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Inhibitors, KeepAwakeLifetime, ::testing::Values("exec cat", "exec sleep 600"));

TEST_P(KeepAwakeLifetime, TheChildEndsWhenTheAppIsKilled) {
  TempHome home;
  auto bin = zk_test::ipc_binary();
  ASSERT_TRUE(bin) << "zebk-ipc not built";
  fsys::path script = write_inhibitor(home.dir(), GetParam());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("ZK_TEST_KEEP_AWAKE_COMMAND=" + script.string());
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, which must not change or go away before execve.
  // Building the list before the fork leaves the child with little more than dup2 and execve to
  // do.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string path = bin->string();
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int in[2];
  // Close-on-exec keeps the pipe's write end out of the application. The copies made by dup2 do
  // not carry the flag, so its standard streams stay open.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(null);
  std::string call = R"({"id":1,"cmd":"keep_awake_set","args":{"on":true}})"
                     "\n";
  // The write end stays open after this line: closing it would show the application the end of its
  // input, and it might finish in an orderly way before it is killed.
  ASSERT_EQ(::write(in[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  ASSERT_TRUE(wait_until([&] { return pids_in(home.dir() / "pids").size() == 1; }));
  pid_t child = pids_in(home.dir() / "pids")[0];
  EXPECT_TRUE(running(child));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(in[1]);
  // The inhibitor is a child of the killed application and not of this process, so waitpid cannot
  // be used and its pid is polled instead.
  EXPECT_TRUE(wait_until([&] { return !running(child); })) << "the inhibitor outlived the app";
}

}  // namespace
