// The daemon a zebk-ipc harness starts ends with the harness, however the
// harness is ended: a test that fails half-way, or a test runner that dies,
// must not leave a daemon running on the machine.
#include <signal.h>
#include <sys/wait.h>

#include "daemon_fixture.h"
#include "testing/ipc_client.h"

namespace daemon_test {
namespace {

using zk_test::IpcClient;

// Whether a child has ended, without reaping it.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

using HarnessEnd = DaemonHome;

TEST_F(HarnessEnd, TheDaemonItStartedEndsWithIt) {
  install_real_daemon();
  struct Row {
    const char* how;
    int signal;  // 0: its input closes
  };
  const Row rows[] = {{"its input closes", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& row : rows) {
    IpcClient ipc(options());
    auto status = ipc.call("restart_daemon")["ok"];
    ASSERT_TRUE(status.contains("pid")) << row.how << ": " << status.dump();
    const pid_t pid = status["pid"].get<pid_t>();
    ASSERT_TRUE(running(pid)) << row.how;
    if (row.signal) {
      ASSERT_EQ(::kill(ipc.pid(), row.signal), 0) << row.how;
      // The signal alone must end it: closing its input now as well would let
      // the end of input win the race and hide a signal that was ignored.
      ASSERT_TRUE(wait_until([&] { return ended(ipc.pid()); })) << row.how << ": the harness did not end";
    }
    const int st = ipc.shutdown(60s);
    if (row.signal) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + row.signal) << row.how << ": status " << st;
    else EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << row.how << ": status " << st;
    EXPECT_TRUE(wait_until([&] { return !running(pid); })) << row.how << ": daemon " << pid << " outlived its harness";
    EXPECT_TRUE(wait_until([&] { return daemons_of(daemon_exe()).empty(); })) << row.how;
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace daemon_test
